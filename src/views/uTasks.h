// TTasks: the task menu of an interactive view, a list view or a form, built
// from its definition: the standard tasks of the kind, the actions the
// definition declares, less the tasks it hides, each enabled or disabled by
// the access list and the definition's switches, with its Ctrl shortcut
// letter. The menu is a plain list of items; nothing is drawn. One call's
// object on the calling thread.
#pragma once

#include <pugixml.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/uStringList.h"

// One item of a task menu.
struct TTaskItem {
  std::string Name;     // "pop" + its position among the items, from 1
  std::string Caption;  // the task name without a leading "_", or its localized caption
  std::string Hint;     // the plain caption when captions are localized
  std::string ShortCut; // the shortcut letter (Ctrl + it), "" when none
  bool Enabled = true;
};

class TTasks {
 public:
  // Localized caption of an item name ("" when none); unset: no localization.
  std::function<std::string(const std::string&)> CompCaption;

  // Fills an empty menu (a menu that holds items is left as it is). wType
  // "iview", "lview" or "tstruct"; associate: the access letters of a form
  // (view menus only test it for emptiness); acsList: name=value lines
  // (name without spaces; "h" hides, "d" disables).
  void tasksPopup(std::vector<TTaskItem>& tasks, const pugi::xml_document& xml, std::string_view wType,
                  const std::string& associate, const TStringList* acsList = nullptr) const;
  // Appends the task names of a kind.
  static void VorlixTaskList(TStringList& slist, std::string_view stype);
  // The shortcut letter of a view task and of a form task ("" when none).
  static std::string shortcutkey(std::string_view task);
  static std::string TStructShortCutKey(std::string_view task);
  // The access letters of a list-view definition root ("P", "A", "T", "R").
  static std::string GetAccessLetters(pugi::xml_node root);

  // The designers' fixed lists, appended to tasks, each an empty entry first:
  // the tasks of a view, of a form and of a form's buttons.
  static void DefualtIviewTasks(TStringList& tasks);
  static void DefaultTStructTasks(TStringList& tasks);
  static void DefaultTStructBtnTasks(TStringList& tasks);
  // The action events a designer offers for a kind ("view" or "iview",
  // "tstruct", "tstructweb"): cbEvent emptied, then an empty entry and the
  // kind's events in order. Any other kind leaves cbEvent as it is.
  static void FillActionEvents(TStringList& cbEvent, std::string_view StructType);
  // The designer's run-time task list of a kind and the saving of a
  // definition's row order: neither has anything to do in this system.
  static void RunTimeTasks(TStringList& tasks, std::string_view stype);
  static void saveroworder(pugi::xml_node orgnode);
};
