// A span of time as a person reads it on a terminal: "3 h 05 min", "12 min", "40 s".
#ifndef TABURNER_TEXT_DURATION_H
#define TABURNER_TEXT_DURATION_H

#include <string>

namespace text {

// `seconds`, rounded to the whole second, as "40 s" below a minute, as whole minutes ("12 min")
// below an hour, and as hours and minutes ("3 h 05 min") from an hour on; a negative span as "0 s".
std::string Duration(double seconds);

}  // namespace text

#endif
