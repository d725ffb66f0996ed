/*
 * Compares ASCII text regardless of letter case, through Boost.Beast.
 */
#include "lib/text/ascii.h"

#include <boost/beast/core/string.hpp>

namespace tarnwick::ascii {

bool iequals(std::string_view a, std::string_view b) { return boost::beast::iequals(a, b); }

}  // namespace tarnwick::ascii
