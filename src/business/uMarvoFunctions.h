// The business function table of TMarvoEVAL: the 97 names, in the order they
// are appended to the evaluator's function table after the common ones, each
// with its result type letter ("n" number, "c" character, "s" the text result
// of an action). Immutable data; safe on any thread.
#pragma once

#include <array>
#include <string_view>

namespace wyv {

struct TBusinessFnc {
  std::string_view name;
  char type;
};

inline constexpr std::array<TBusinessFnc, 97> kBusinessFunctions{{
    {"Total", 'n'}, {"Sum", 'n'}, {"SumTill", 'n'}, {"GetMax", 'n'}, {"GetMin", 'n'},
    {"GetValue", 'c'}, {"GetId", 'n'}, {"GetRow", 'n'}, {"GetRowCount", 'n'},
    {"GetStockValue", 'n'}, {"GetCostRate", 'n'}, {"GetClosingStock", 'n'}, {"CheckStock", 'c'},
    {"Getinteger", 'n'}, {"GetLength", 'n'}, {"GetMod", 'n'}, {"FieldChanged", 's'},
    {"setvalue", 's'}, {"addrow", 's'}, {"deleterow", 's'}, {"setsequence", 's'},
    {"setextsequence", 's'}, {"formatamount", 's'}, {"formataccamount", 's'}, {"leftpad", 's'},
    {"pad", 's'}, {"CreateDbf", 's'}, {"CreateFromDBf", 's'}, {"getold", 's'}, {"getoldid", 'n'},
    {"sqlregvar", 's'}, {"getroundoff", 'n'}, {"setsystemvar", 's'}, {"xrun", 's'},
    {"opendialog", 's'}, {"savedialog", 's'}, {"placeform", 's'}, {"hideframe", 's'},
    {"activatetotal", 's'}, {"hidecolumn", 's'}, {"explodebom", 's'}, {"preparebom", 's'},
    {"poststring", 's'}, {"filewrite", 's'}, {"bulkfilewrite", 's'}, {"writetofile", 's'},
    {"createworddoc", 's'}, {"copyfile", 's'}, {"getallvalues", 's'}, {"getdependency", 's'},
    {"GetRCell", 's'}, {"getledgerdetails", 's'}, {"GetCell", 'c'}, {"getsubtotal", 'n'},
    {"getsubdelimitedstr", 's'}, {"fill", 's'}, {"bulkprinting", 's'}, {"initgrid", 's'},
    {"refreshframe", 's'}, {"dofillgrid", 's'}, {"createpkt", 's'}, {"loadandsave", 's'},
    {"savetrans", 's'}, {"validatetrans", 's'}, {"randomno", 's'}, {"saveimage", 's'},
    {"copytrans", 's'}, {"duptrans", 's'}, {"sqlresave", 's'}, {"WithTransaction", 's'},
    {"EndWith", 's'}, {"SetValidValue", 's'}, {"FetchData", 's'}, {"SetCaption", 's'},
    {"NewTrans", 's'}, {"refreshfield", 's'}, {"SetTabStop", 's'}, {"SendMail", 's'},
    {"GetSourceImage", 's'}, {"SetFont", 's'}, {"SetFieldStatus", 's'}, {"SetBtnStatus", 's'},
    {"SetDcStatus", 's'}, {"FillOnLoad", 's'}, {"DoMassUpdate", 's'}, {"SendToSign", 's'},
    {"DupRow", 's'}, {"SelectFirst", 's'}, {"SelectNext", 's'}, {"setfocus", 's'},
    {"PostRowDataFromIview", 's'}, {"ReSendWorkFlowMail", 's'}, {"CreateIview", 's'},
    {"SaveIview", 's'}, {"DeleteIview", 's'}, {"ExecuteAPI", 's'}, {"DesignFastReport", 's'}
}};

// The 16 business variables, in registration order, with their type letters.
inline constexpr std::array<TBusinessFnc, 16> kBusinessVariables{{
    {"Op_StockQty", 'n'}, {"Op_StockValue", 'n'}, {"Rec_stockqty", 'n'}, {"Rec_StockValue", 'n'},
    {"Iss_StockQty", 'n'}, {"Iss_StockValue", 'n'}, {"ActiveRow", 'n'}, {"ActiveCol", 'n'},
    {"ActivePRow", 'n'}, {"WF_Applevel", 'n'}, {"WF_Status", 'c'}, {"WF_Maxlevel", 'n'},
    {"Vlx_Attachedfiles", 'c'}, {"Vlx_LoadedImages", 'c'}, {"PriorRow", 'n'}, {"NextRow", 'n'}
}};

}  // namespace wyv
