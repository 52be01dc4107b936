// The administration cases of users, groups, passwords and lists: the
// administration fixture with the user tables put back to the sample's rows
// before and after each case, and sessions of the sample's users.
#pragma once

#include "adminfixture.h"

#include "common/MessageDigest_5.h"

namespace admintest {

class UsersDb : public AdminDb {
 protected:
  void SetUp() override {
    AdminDb::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Restore();
    gf->pwdprevnos = 0;
    gf->pwdminchars = 0;
    gf->pwdalphanum = false;
    gf->pwd_AES = false;
    gf->AESKeyText = "wyv-test-key-16b";
    gf->pagination_pageno = 0;
    gf->pagination_pagesize = 0;
    gf->pagination_totalrows = 0;
  }
  void TearDown() override {
    if (dbm) Restore();
    AdminDb::TearDown();
  }
  // The sample's rows of the tables the cases write, kept once in copies.
  void Restore() {
    for (const char* t : {"vxusers", "vxusergroups", "vxuserlevelgroups", "vxuserspwdpolicy",
                          "vxmessage", "vxmessage_archive", "vxprops"}) {
      const std::string b = std::string("bk_") + t;
      if (Run("select count(*) from information_schema.tables where table_name = '" + b + "'" +
              (Pg() ? std::string() : " and table_schema = database()"))[0][0] == "0")
        Run("create table " + b + " as select * from " + t);
      Run(std::string("delete from ") + t + "; insert into " + t + " select * from " + b);
    }
  }
  void Session(const std::string& user, const std::string& roles) {
    gf->username = user;
    gf->userroles = roles;
  }
  // Fails the case when a trace line holds one of the texts.
  void NoTraceHolds(const std::vector<std::string>& secrets) {
    for (const auto& line : trace)
      for (const auto& s : secrets)
        EXPECT_EQ(line.find(s), std::string::npos) << "trace shows a secret: " << line;
  }
  std::string One(const std::string& sql) {
    auto r = Run(sql);
    return r.empty() || r[0].empty() ? std::string("<none>") : r[0][0];
  }
};

}  // namespace admintest
