// The IP blacklist: blacklist.txt in the working directory, one refused address per line.
#pragma once

#include <string_view>

namespace tolvex::core {

// True when a line of blacklist.txt (without its line end and one trailing CR) equals the
// address text. A missing file is created with its header line in the language of the moment
// and an empty line (whole at once: a reader never finds it empty, and a list saved meanwhile
// is kept), and answers false; an existing file that cannot be read is left untouched
// and answers false. The file is read again whenever it changed since the last read (another
// file under the name, another size or change time); any thread.
bool isBlacklisted(std::string_view addressText);

}  // namespace tolvex::core
