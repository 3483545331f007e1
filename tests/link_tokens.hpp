// The link tokens the tests bind and stamp with.
#pragma once

#include <string>

namespace kelto::testing_util {

// Stamps frames where a test names no other token.
inline const std::string TOKEN = "0123456789abcdef0123456789abcdef";
// Reads as "secret": a test that looks for the token where it must not be
// (a log, standard error) finds it at a glance.
inline const std::string SECRET_TOKEN = "5ec2e7005ec2e7005ec2e7005ec2e700";

}  // namespace kelto::testing_util
