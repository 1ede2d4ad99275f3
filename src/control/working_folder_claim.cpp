#include "control/working_folder_claim.h"

#include "control/settings_file.h"
#include "core/texts.h"
#include "platform/standard_output.h"
#include "platform/text_encoding.h"

namespace tolvex::control {

std::unique_ptr<platform::InstanceClaim> claimWorkingFolder() {
    platform::ClaimResult claimed = platform::claimWorkingFolder();
    if (!claimed.claim) {
        // The folder is UTF-8 already: only the text around it is the system's Windows-1252.
        const std::string pattern = platform::cp1252ToUtf8(
            core::text(core::TextId::AlreadyRunningHere, settingsFileIsFrench()));
        platform::echoLine(core::formatText(pattern, {claimed.folder}));
    }
    return std::move(claimed.claim);
}

}  // namespace tolvex::control
