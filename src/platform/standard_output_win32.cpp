// Standard output on Windows: no signal for a broken pipe, and the C runtime's write.
#include "platform/standard_output.h"

#include "platform/standard_output_system.h"

#include <io.h>

namespace tolvex::platform {

// A write to a closed pipe fails here without a signal.
void ignoreBrokenPipes() {}

void os::prepareWriterThread() {}

long os::writeStandardOutput(const char* data, std::size_t size) {
    return _write(1, data, static_cast<unsigned>(size));
}

}  // namespace tolvex::platform
