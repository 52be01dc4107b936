// The forms in which a request or a log text may carry a secret, each with
// the secret's text: none of them may survive masking.
#pragma once

namespace wyvtest {

// The secret appears verbatim inside text, so a test can mask text and then simply search the
// result for secret.
struct SecretForm {
  const char* text;
  const char* secret;
};

inline constexpr SecretForm kSecretForms[] = {
    {R"({"password":"S3CR3T01"})", "S3CR3T01"},
    {R"({"password" : "S3CR3T02"})", "S3CR3T02"},
    {"{\"password\":\t\"S3CR3T03\"}", "S3CR3T03"},
    {"{\"password\"\r\n:\r\n\"S3CR3T04\"}", "S3CR3T04"},
    {R"({"pass\u0077ord":"S3CR3T05"})", "S3CR3T05"},
    {R"({"PASSWORD":["S3CR3T06"]})", "S3CR3T06"},
    {R"({"dbpwd":{"x":"S3CR3T07"}})", "S3CR3T07"},
    {R"({"seed":4242420808})", "4242420808"},
    {R"({"getiview":{"s":"x","userauthkey":"S3CR3T09"}})", "S3CR3T09"},
    {R"({"getiview":{"sMapPassword":"a\"S3CR3T10"}})", "S3CR3T10"},
    {R"({"wyvdemo":"<wyvdemo><pwd>S3CR3T11</pwd></wyvdemo>"})", "S3CR3T11"},
    {R"({"vxprops":"<vxprops redispwd=\"S3CR3T12\"/>"})", "S3CR3T12"},
    {R"({"t\u006fken":"S3CR3T13"})", "S3CR3T13"},
    {"password=S3CR3T14;db=x", "S3CR3T14"},
    {"Token:\tS3CR3T15 next", "S3CR3T15"},
    {"seed='S3CR3T16'", "S3CR3T16"},
    {"redispwd = S3CR3T17&x=1", "S3CR3T17"},
    {"<root><password>S3CR3T18</password></root>", "S3CR3T18"},
    {R"(<root><token a="1">S3CR3T19</token></root>)", "S3CR3T19"},
    {R"(<root dbpwd="S3CR3T20"/>)", "S3CR3T20"},
    {"<root dbpwd = 'S3CR3T21'/>", "S3CR3T21"},
    {"<root><PWD\n>S3CR3T22</PWD></root>", "S3CR3T22"},
    {R"({"getiview":{"apikey":"S3CR3T23"}})", "S3CR3T23"},
    {R"({"getiview":{"ClientSecret":"S3CR3T24"}})", "S3CR3T24"},
    {R"({"headers":{"Authorization":"Bearer S3CR3T25"}})", "S3CR3T25"},
    {"Authorization: Bearer S3CR3T26", "S3CR3T26"},
    {R"(<root apikey="S3CR3T27"/>)", "S3CR3T27"},
};

}  // namespace wyvtest
