// The writers of the XML, JSON and JSON-for-web families. Until the result
// writers are built here, each writes nothing: a run still computes its
// rows, totals and variables, and a host that needs output installs its own
// family (TMarvoQuery::SetWriters).
#include "viewengine/uMarvoQuery.h"

void TMarvoQuery::CreateColumnsXML() {}
void TMarvoQuery::PrintFirstHeadingXML() {}
void TMarvoQuery::CopyNewValuesToXML() {}
void TMarvoQuery::DisplayGrandTotalXML() {}
void TMarvoQuery::AddColXML() {}
void TMarvoQuery::DisplayFooterXML(int /*totcnt*/) {}
void TMarvoQuery::DisplayHeaderXML(int /*totcnt*/) {}
void TMarvoQuery::DispAdvLineXML(pugi::xml_node /*n*/) {}

void TMarvoQuery::CreateColumnsJSON() {}
void TMarvoQuery::CopyNewValuesToJSON() {}
void TMarvoQuery::DisplayGrandTotalJSON() {}
void TMarvoQuery::AddColJSON() {}
void TMarvoQuery::CompleteHeadRowJSON() {}

void TMarvoQuery::CreateColumnsJSONforWeb() {}
void TMarvoQuery::PrintFirstHeadingJSONforWeb() {}
void TMarvoQuery::CopyNewValuesToJSONforWeb() {}
void TMarvoQuery::DisplayGrandTotalJSONforWeb() {}
void TMarvoQuery::AddColJSONforWeb() {}
void TMarvoQuery::DisplayFooterJSONforWeb(int /*totcnt*/) {}
void TMarvoQuery::DisplayHeaderJSONforWeb(int /*totcnt*/) {}
void TMarvoQuery::DispAdvLineJSONforWeb(pugi::xml_node /*n*/) {}
void TMarvoQuery::PrintSubTotalsJSONforWeb(int /*order*/) {}
