/*
 * Looks up request headers by name, comparing names case-insensitively for ASCII letters only.
 * When a name appears more than once, the first match in the list wins.
 */
#include "zorvik/api/api_types.hpp"

#include <algorithm>

namespace zorvik::api {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

const std::string* ApiRequest::header(std::string_view name) const {
  for (auto& [n, v] : headers)
    if (iequals(n, name)) return &v;
  return nullptr;
}

}  // namespace zorvik::api
