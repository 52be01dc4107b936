// wyvapikeys: prints the published-API credentials of one user for a seed
// and the service's "publishedapiconstant": the token (MD5 of seed, constant
// and seed) and the coded user key. For demos and for setting up a caller;
// the constant comes from the command line, never from a built-in value.
//   wyvapikeys <constant> <seed> <user>
#include <iostream>

#include "common/MessageDigest_5.h"
#include "common/uCodedPassword.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: wyvapikeys <publishedapiconstant> <seed> <user>\n";
    return 2;
  }
  const std::string constant = argv[1], seed = argv[2], user = argv[3];
  std::cout << "seed=" << seed << "\n"
            << "token=" << wyv::MD5Hex(seed + constant + seed) << "\n"
            << "userauthkey=" << wyv::EncryptPwd(user) << "\n";
  return 0;
}
