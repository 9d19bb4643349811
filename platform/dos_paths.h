// The DOS file-name rules that hold whatever the machine: how a DOS path
// comes apart into a drive, separators and components, how letters fold,
// and how a wildcard pattern matches a name. Looking the components up in
// real directories is the POSIX face's (platform/posix/dos_path_lookup.h).
#pragma once

#include <string_view>

namespace platform {

// Case-blind match of one component against `pattern`: `*` stands for any
// run of characters (none too), `?` for any one character, and only the
// letters A..Z and a..z fold. A name that begins with a dot is matched like
// any other.
bool DosNameMatches(std::string_view pattern, std::string_view name);

namespace dos {

// A backslash or a slash.
bool IsSeparator(char c);
bool IsAsciiLetter(char c);
// Letter case as DOS folds it: A..Z and a..z only, every other byte as it is.
char FoldUpper(char c);
char FoldLower(char c);
bool HasLetter(std::string_view text);
// Whether `text` holds `*` or `?`.
bool HasWildcard(std::string_view text);
// Equal but for the letter case of A..Z.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);
// The name up to its first NUL, as the ASCIIZ string DOS is handed.
std::string_view CutAtNul(std::string_view text);
// The path without a leading drive letter and colon.
std::string_view DropDrive(std::string_view path);
// A search pattern's directory part (its separator kept) and its last
// component.
void SplitLastComponent(std::string_view pattern, std::string_view* directory,
                        std::string_view* last);

}  // namespace dos
}  // namespace platform
