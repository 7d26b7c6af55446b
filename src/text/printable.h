// Names as they are safe to show on a terminal: a path, a device or a process name that the
// programs print may hold any byte, and a line feed, an escape sequence or a fake message in one
// would make the screen lie about the run.
#ifndef TABURNER_TEXT_PRINTABLE_H
#define TABURNER_TEXT_PRINTABLE_H

#include <string>

namespace text {

// `name` with each control character written as \xNN: the bytes 0x00 to 0x1F and 0x7F, the C1
// controls U+0080 to U+009F in UTF-8, and a byte from 0x80 to 0x9F that is not part of a UTF-8
// sequence (a C1 control in an 8-bit character set). Every other byte, a backslash too, stays as
// it is, so an ordinary name is shown byte for byte.
std::string Printable(const std::string& name);

}  // namespace text

#endif
