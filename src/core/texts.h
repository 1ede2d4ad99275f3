// Every text the user sees, in French and in English, in one table (texts.cpp).
//
// Texts come back as Windows-1252 bytes, the encoding of everything the system writes. Groups of
// lines (warnings, refusals, the read-me) are one text whose lines are separated by "\n".
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::core {

enum class TextId {
    // The accept loop and the request path.
    ServerStarted,
    ListenerFailed,
    ListenerNotPermitted,
    ListenerOtherError,
    NewClientLog,
    IpBlacklisted,
    RequestLine,
    ServerDown,
    RequestTimeOut,
    BufferOverflow,
    TargetTooLong,
    PrivatePathRefused,
    PathRefused,
    MethodNotImplemented,
    PhpInterpreterMissing,
    BlacklistHeader,
    BlacklistUnreadable,
    EntryNotServed,
    ScriptTimeLimit,
    ScriptOutputCut,
    ClientAddress,
    RequestBodyTooLarge,
    PageGaveNoHeaders,
    PageTimedOut,
    PageErrorOutput,
    OtherNameRefused,
    BatchQueryRefused,
    WrongPassword,
    PasswordInClear,
    CertificateFingerprint,
    CertificateFailed,
    CertificateCannotMake,
    CertificateCannotKeep,
    CertificateUnreadable,
    CertificateKeyUnreadable,
    CertificateKeyDoesNotMatch,
    CertificateNotValidNow,
    PlainHttpOnTlsPort,
    MalformedRequestRefused,
    PageSourceRefused,
    OwnFileRefused,
    AnswerStalled,
    AnswerTooSlow,
    BodyTooSlow,
    BodyNotStored,
    UploadStored,
    UploadNameRefused,
    UploadRefusedForDisk,
    UploadNotStored,
    UploadMalformed,
    // Standard output.
    NewClientStdout,
    CrashLine,
    LinesNotShown,
    CrashLoopEnded,
    // The command line (standard output and standard error, before any window exists).
    Usage,
    UsageHeadless,
    ArgumentNotUnderstood,
    NoWindowHere,
    // Start, Stop and the settings.
    TimeoutTooLow,
    SleepTooShort,
    SleepTooLong,
    FolderInvalid,
    PortInvalid,
    MaxClientsZero,
    PhpNotFound,
    StopForcedEnd,
    ServerStopped,
    RestartSucceeded,
    LanguageQuestion,
    FolderNotStorable,
    FieldNotDigits,
    TimeoutBelowOne,
    SleepRefused,
    SettingMissing,
    PhpWorkersInvalid,
    UploadLimitInvalid,
    UserNameInvalid,
    PasswordHashInvalid,
    PasswordNotSet,
    HttpsPortInvalid,
    HttpsUnavailable,
    CertificatePathInvalid,
    FallbackPageInvalid,
    // The window.
    MessageBoxCaption,
    WindowTitle,
    FolderBrowserTitle,
    CaptionChooseFolder,
    TrayTip,
    CaptionStart,
    CaptionReadMe,
    CaptionStop,
    CaptionPathLabel,
    CaptionSleepLabel,
    CaptionListingBox,
    CaptionScriptsBox,
    ScriptsWarning,
    QuitQuestion,
    StatusRunning,
    StatusPasswordInClear,
    StatusStopped,
    ReadMe,
    // The address for clients, the QR code, the tray menu, the options dialog, one instance.
    CaptionAddressStopped,
    CaptionOtherAddresses,
    CaptionQrCode,
    CaptionOptions,
    AddressCopied,
    TrayTipRunning,
    TrayMenuShow,
    TrayMenuCopyAddress,
    TrayMenuQuit,
    QrCodeTitle,
    FingerprintEntry,
    DialogOk,
    DialogCancel,
    DialogClose,
    CaptionLanguageLabel,
    LanguageFrench,
    LanguageEnglish,
    CaptionListingStyleLabel,
    ListingStyleModern,
    ListingStyleClassic,
    CaptionUploadsBox,
    CaptionUploadLimitLabel,
    AlreadyRunningHere,
    // Window captions that read the same in both languages.
    CaptionMaxClientsLabel,
    CaptionTimeoutLabel,
    CaptionPortLabel,
    CaptionDefaultFolder,
    CaptionStatusLine,
    CaptionPhpWorkersLabel,
    CaptionPasswordBox,
    CaptionUserNameLabel,
    CaptionPasswordLabel,
    CaptionHttpsBox,
    CaptionHttpsPortLabel,
    CaptionPlainHttpBox,
    CaptionRedirectBox,
    CaptionCertificateLabel,
    CaptionKeyLabel,
    CaptionFallbackPageLabel,
    Count
};

// The text in the chosen language, Windows-1252. Any thread.
std::string_view text(TextId id, bool french);
// The text in the language of the moment (the French flag of the settings). Any thread.
std::string_view text(TextId id);
// The lines of a group ("\n"-separated) in the language of the moment.
std::vector<std::string_view> textLines(TextId id);

// Fills a pattern's "%s", "%d" and "%ld" placeholders with the arguments in order and turns
// "%%" into "%"; a placeholder without an argument stays empty. Pure.
std::string formatText(std::string_view pattern, std::initializer_list<std::string_view> args);

}  // namespace tolvex::core
