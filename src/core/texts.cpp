#include "core/texts.h"

#include <array>

#include "core/server_settings.h"
#include "core/version.h"
#include "platform/text_encoding.h"

namespace tolvex::core {

namespace {

struct Bilingual {
    TextId id;
    std::string_view french;  // UTF-8 in this file, Windows-1252 once converted
    std::string_view english;
};

// The system's own texts, blanks, accents and grammar exactly as the user is to see them.
constexpr Bilingual table[] = {
    {TextId::ServerStarted, "Serveur demarré", "Server started"},
    {TextId::ListenerFailed,
     ">Une erreur s'est produite lors de\n"
     "l'ouverture de la socket: vérifiez que\n"
     "le port n'est pas déja utilisé, et les\n"
     "paramètre du parefeu.",
     ">An error occured when the\n"
     "socket was opening the port.\n"
     "Please Check if the port isn't\n"
     "already used"},
    // The system refused the port itself (EACCES): the port taken is the group above.
    {TextId::ListenerNotPermitted,
     ">Le port %s ne peut pas être ouvert:\n"
     "les ports sous 1024 demandent les\n"
     "droits d'administrateur; essayez 8080.",
     ">Port %s cannot be opened:\n"
     "ports below 1024 need administrator\n"
     "rights; try 8080."},
    // Any other cause, in the system's words.
    {TextId::ListenerOtherError, ">Le port %s ne peut pas être ouvert:\n%s",
     ">Port %s cannot be opened:\n%s"},
    {TextId::NewClientLog, "Nouveau Client : %s", "New Client : %s"},
    {TextId::IpBlacklisted, "IP black-listed : %s", "IP black-listed : %s"},
    {TextId::RequestLine, "%s : %s", "%s : %s"},
    {TextId::ServerDown, "%s : The server is down", "%s : The server is down"},
    {TextId::RequestTimeOut, "%s : TimeOut", "%s : TimeOut"},
    {TextId::BufferOverflow, "%s : /!\\ Buffer Overflow", "%s : /!\\ Buffer Overflow"},
    {TextId::TargetTooLong, "%s : Cible de requête de plus de %s octets refusée (414)",
     "%s : Request target over %s bytes refused (414)"},
    {TextId::PrivatePathRefused, "%s : /!\\ Chemin privé refusé : %s",
     "%s : /!\\ Private path refused : %s"},
    {TextId::PathRefused, "%s : /!\\ Chemin hors du dossier servi refusé : %s",
     "%s : /!\\ Path outside the served folder refused : %s"},
    {TextId::MethodNotImplemented, "%s : Méthode non prise en charge : %s",
     "%s : Method not implemented : %s"},
    {TextId::PhpInterpreterMissing,
     "%s : Module PHP non présent (php/php-cgi), page non exécutée : %s",
     "%s : PHP was not found (php/php-cgi), page not run : %s"},
    {TextId::BlacklistHeader, "Please  a bannir du serveur (une adresse par ligne):\n",
     "Please enter IP adresses to banish (only one by ligne):\n"},
    {TextId::BlacklistUnreadable,
     "blacklist.txt ne peut pas être lu : %s ; aucun client n'est refusé",
     "blacklist.txt cannot be read: %s; no client is refused"},
    {TextId::EntryNotServed, "%s : /!\\ Ni fichier ni dossier, non servi : %s",
     "%s : /!\\ Neither a file nor a folder, not served : %s"},
    {TextId::ScriptTimeLimit, "%s : Script arrêté au bout de %s s, réponse coupée : %s",
     "%s : Script ended after %s s, answer cut : %s"},
    {TextId::ScriptOutputCut, "%s : Script arrêté à %s octets de sortie, réponse coupée : %s",
     "%s : Script ended at %s bytes of output, answer cut : %s"},
    {TextId::ClientAddress, "Adresse pour les clients : %s", "Address for clients: %s"},
    {TextId::RequestBodyTooLarge, "%s : Corps de requête de %s octets refusé (au plus %s) : %s",
     "%s : Request body of %s bytes refused (at most %s) : %s"},
    {TextId::PageGaveNoHeaders, "%s : La page n'a pas donné d'en-têtes valides (502) : %s",
     "%s : The page gave no valid header block (502) : %s"},
    {TextId::PageTimedOut, "%s : Page arrêtée après %s s sans sortie (504) : %s",
     "%s : Page ended after %s s without output (504) : %s"},
    {TextId::PageErrorOutput, "%s : Erreur PHP : %s", "%s : PHP error : %s"},
    {TextId::OtherNameRefused, "%s : /!\\ Nom qui ouvrirait un autre fichier refusé : %s",
     "%s : /!\\ Name that would open another file refused : %s"},
    {TextId::BatchQueryRefused,
     "%s : /!\\ Paramètre impossible à passer au fichier batch, refusé : %s",
     "%s : /!\\ Query that cannot be passed to the batch file refused : %s"},
    {TextId::WrongPassword, "%s : /!\\ Mauvais mot de passe (utilisateur \"%s\")",
     "%s : /!\\ Wrong password (user \"%s\")"},
    {TextId::PasswordInClear, "/!\\ Sans HTTPS, le mot de passe traverse le réseau en clair.",
     "/!\\ Without HTTPS, the password crosses the network in clear."},
    {TextId::CertificateFingerprint, "Empreinte SHA-256 du certificat HTTPS : %s",
     "HTTPS certificate SHA-256 fingerprint: %s"},
    {TextId::CertificateFailed, ">Le certificat HTTPS n'a pas pu servir :\n%s",
     ">The HTTPS certificate could not serve:\n%s"},
    {TextId::CertificateCannotMake, "il n'a pas pu être fait.", "it could not be made."},
    {TextId::CertificateCannotKeep, "le dossier de travail ne peut le garder.",
     "the working folder cannot keep it."},
    {TextId::CertificateUnreadable, "le fichier du certificat est illisible.",
     "the certificate file cannot be read."},
    {TextId::CertificateKeyUnreadable, "le fichier de la clé est illisible ou chiffré.",
     "the key file cannot be read, or is encrypted."},
    {TextId::CertificateKeyDoesNotMatch, "la clé n'est pas celle du certificat.",
     "the key is not the certificate's."},
    {TextId::CertificateNotValidNow, "il a expiré, ou n'est pas encore valide.",
     "it has expired, or is not valid yet."},
    {TextId::PlainHttpOnTlsPort, "%s : HTTP simple sur le port HTTPS",
     "%s : Plain HTTP on the HTTPS port"},
    {TextId::MalformedRequestRefused, "%s : /!\\ Requête mal formée refusée (%s)",
     "%s : /!\\ Malformed request refused (%s)"},
    {TextId::PageSourceRefused, "%s : /!\\ Source de page PHP refusée : %s",
     "%s : /!\\ PHP page source refused : %s"},
    {TextId::OwnFileRefused, "%s : /!\\ Fichier du programme refusé : %s",
     "%s : /!\\ File of the program refused : %s"},
    {TextId::AnswerStalled, "%s : Le client n'a rien pris pendant %s s, réponse coupée",
     "%s : Client took nothing for %s s, answer cut"},
    {TextId::AnswerTooSlow, "%s : Client trop lent (moins de %s octets/s), réponse coupée",
     "%s : Client too slow (under %s bytes/s), answer cut"},
    {TextId::BodyTooSlow, "%s : Client trop lent (moins de %s octets/s), requête coupée",
     "%s : Client too slow (under %s bytes/s), request cut"},
    {TextId::BodyNotStored, "%s : Corps de requête impossible à garder : %s",
     "%s : Request body could not be kept : %s"},
    {TextId::UploadStored, "%s : Fichier reçu : %s (%s octets)",
     "%s : File uploaded : %s (%s bytes)"},
    {TextId::UploadNameRefused, "%s : /!\\ Nom de fichier envoyé refusé : %s",
     "%s : /!\\ Uploaded file name refused : %s"},
    {TextId::UploadRefusedForDisk,
     "%s : /!\\ Envoi de %s octets refusé : le disque garderait moins de %s octets libres : %s",
     "%s : /!\\ Upload of %s bytes refused: the disk would keep less than %s bytes free : %s"},
    {TextId::UploadNotStored, "%s : Envoi impossible à écrire : %s : %s",
     "%s : Upload could not be written : %s : %s"},
    {TextId::UploadMalformed, "%s : /!\\ Envoi mal formé refusé : %s",
     "%s : /!\\ Malformed upload refused : %s"},
    {TextId::NewClientStdout, "New client", "New client"},
    {TextId::CrashLine,
     "An error occurred, the software will try to restore itself. I hope it will work!",
     "An error occurred, the software will try to restore itself. I hope it will work!"},
    {TextId::LinesNotShown, "... %s lignes non affichées", "... %s lines not shown"},
    {TextId::CrashLoopEnded,
     "Le logiciel a planté %s fois de suite juste après son démarrage : il ne se restaure plus.",
     "The software crashed %s times in a row right after starting: it will not restore itself "
     "again."},
    {TextId::Usage,
     "Utilisation : tolvex [--port PORT] [DOSSIER]\n"
     "              tolvex -h | --help\n"
     "  Sans argument : la fenêtre, avec les paramètres de config.ini dans\n"
     "      le dossier courant. Sans écran il n'y a pas de fenêtre : donnez\n"
     "      alors un port ou un dossier.\n"
     "  --port PORT  servir sur PORT (1 à 65535) au lieu du port enregistré.\n"
     "  DOSSIER      servir DOSSIER au lieu du dossier enregistré (après \"--\"\n"
     "      s'il commence par \"-\").\n"
     "      Avec l'un ou l'autre le serveur démarre aussitôt, dans la fenêtre\n"
     "      ou, sans écran, ici : ses événements s'affichent, Ctrl+C quitte.\n"
     "      config.ini les garde quand la fenêtre enregistre les siens\n"
     "      (Arrêter, Quitter, Ctrl+C), pas avant.\n"
     "  -restore     servir aussitôt avec les paramètres enregistrés (le\n"
     "      redémarrage après un plantage s'en sert).\n"
     "  -h, --help   afficher cette aide.",
     "Usage: tolvex [--port PORT] [FOLDER]\n"
     "       tolvex -h | --help\n"
     "  No argument: the window, with the settings of config.ini in the\n"
     "      current folder. Without a display there is no window: give a\n"
     "      port or a folder then.\n"
     "  --port PORT  serve on PORT (1 to 65535) instead of the saved port.\n"
     "  FOLDER       serve FOLDER instead of the saved folder (after \"--\"\n"
     "      when it begins with \"-\").\n"
     "      With either of them the server starts at once, in the window or,\n"
     "      without a display, here: its events are printed, Ctrl+C quits.\n"
     "      config.ini keeps them when the window saves its own (Stop, Quit,\n"
     "      Ctrl+C), not before.\n"
     "  -restore     serve at once with the saved settings (the restart after\n"
     "      a crash uses it).\n"
     "  -h, --help   print this help."},
    {TextId::UsageHeadless, "  -headless    en premier : sans la fenêtre, même sur un bureau.",
     "  -headless    first: without the window, even on a desktop."},
    {TextId::ArgumentNotUnderstood, "tolvex : argument non compris : %s",
     "tolvex: argument not understood: %s"},
    {TextId::NoWindowHere,
     "tolvex : aucune fenêtre ne peut s'afficher ici (pas d'écran) : donnez un port ou un "
     "dossier pour servir sans elle.",
     "tolvex: no window can be shown here (no display): give a port or a folder to serve "
     "without one."},
    {TextId::TimeoutTooLow,
     ">Le time out est trop bas, des clients\n"
     "risquent d'être déconnectés.",
     ">Time Out is too low. Clients can\n"
     "be disconnected."},
    {TextId::SleepTooShort,
     ">Le temps de sommeil est très court cela\n"
     "permet une meilleure réactivité utilisez\n"
     "un chiffre plus grand pour économiser le\n"
     "processeur.",
     ">The sleep time is very short that allow\n"
     "a better reactivity, use a larger time\n"
     "to save the CPU."},
    {TextId::SleepTooLong,
     ">Le temps de sommeil est très long les\n"
     "performances peuvent être dégradées.",
     ">The sleep time is too larger performance\n"
     "can be degraded."},
    {TextId::FolderInvalid, ">Dossier non valide ou non accessible.",
     ">Folder invalid or not accessible"},
    {TextId::PortInvalid, ">Le port n'est pas valide.", ">Invalid port."},
    {TextId::MaxClientsZero, ">Il faut au minimum un client", ">One client is needed at least"},
    {TextId::PhpNotFound,
     ">Module PHP non présent: \n"
     " %s \n"
     " Les fonctions PHP serons désactivés.",
     ">PHP was not found: \n"
     " %s \n"
     " PHP won't be supported."},
    {TextId::StopForcedEnd, "Erreur lors de la fermeture des threads. L'application a été fermée.",
     "Error the thread can't be stopped. Server was been stopped."},
    {TextId::ServerStopped, "Serveur arrêté", "Serveur stopped"},
    {TextId::RestartSucceeded, "Le serveur a été redemarré avec succès!",
     "Server was started successful!"},
    {TextId::LanguageQuestion,
     "Use this software in French language? Mettre ce logiciel en français?",
     "Use this software in French language? Mettre ce logiciel en français?"},
    {TextId::FolderNotStorable,
     ">Le chemin du dossier est trop long ou\n"
     "contient un retour à la ligne: il ne\n"
     "peut pas être enregistré.",
     ">The folder path is too long or holds\n"
     "a line end: it cannot be stored."},
    {TextId::FieldNotDigits, ">Le champ %s doit contenir de 1 à 9\nchiffres.",
     ">The %s field must hold 1 to 9\ndigits."},
    {TextId::TimeoutBelowOne, ">Le time out doit être d'au moins\n1 seconde.",
     ">Time Out must be 1 second at least."},
    {TextId::SleepRefused,
     ">Le temps de sommeil dépasse 10000 ms:\n"
     "le serveur ne répondrait plus.",
     ">The sleep time is above 10000 ms:\n"
     "the server would not answer."},
    {TextId::SettingMissing, ">Le paramètre \"%s\" manque dans\nconfig.ini.",
     ">The setting \"%s\" is missing from\nconfig.ini."},
    {TextId::PhpWorkersInvalid, ">Travailleurs PHP: de 1 à 64.", ">PHP workers: 1 to 64."},
    {TextId::UploadLimitInvalid, ">Taille max. d'un envoi: de 1 à 1048576\nMio.",
     ">Upload size limit: 1 to 1048576 MiB."},
    {TextId::UserNameInvalid,
     ">Le nom d'utilisateur: au plus 256\ncaractères, sans \":\" ni contrôle.",
     ">The user name: at most 256\ncharacters, no \":\" and no control."},
    {TextId::PasswordHashInvalid,
     ">Le mot de passe enregistré est\nillisible: donnez-le à nouveau (Options).",
     ">The stored password cannot be\nread: set it again (Options)."},
    {TextId::PasswordNotSet,
     ">Le mot de passe est demandé, mais le\nnom d'utilisateur ou le mot de passe\nmanque "
     "(Options).",
     ">The password is asked, but the user\nname or the password is missing\n(Options)."},
    {TextId::HttpsPortInvalid, ">Le port HTTPS doit aller de 1 à 65535\net différer du port.",
     ">The HTTPS port must be 1 to 65535\nand differ from the port."},
    {TextId::HttpsUnavailable,
     ">Cette version ne sert pas HTTPS\n(Windows: pas de TLS côté serveur).",
     ">This build serves no HTTPS\n(Windows: no server-side TLS)."},
    {TextId::CertificatePathInvalid,
     ">Donnez le certificat et sa clé, ou\naucun des deux (certificat fait ici).",
     ">Give the certificate and its key, or\nneither (a certificate made here)."},
    {TextId::FallbackPageInvalid, ">Page de repli: un chemin commençant par /, ou rien.",
     ">Fallback page: a path beginning with /, or nothing."},
    {TextId::MessageBoxCaption, "tolvex HTTP Server", "tolvex HTTP Server"},
    {TextId::WindowTitle, "HTTP Server " TOLVEX_VERSION " - Quarnel",
     "HTTP Server " TOLVEX_VERSION " - Quarnel"},
    {TextId::FolderBrowserTitle, "HTTP Server", "HTTP Server"},
    // The folder button while no folder is set, where the system has no folder to name.
    {TextId::CaptionChooseFolder, "Choisir un dossier…", "Choose a folder…"},
    {TextId::TrayTip, "tolvex HTTP Server", "tolvex HTTP Server"},
    {TextId::CaptionStart, "Lancer", "Start"},
    {TextId::CaptionReadMe, "A Lire", "ReadMe"},
    {TextId::CaptionStop, "Arrêter", "Stop"},
    {TextId::CaptionPathLabel, "Chemin :", "Path:"},
    {TextId::CaptionSleepLabel, "Sommeil (ms):", "Sleep (ms):"},
    {TextId::CaptionListingBox, "Interdire le listage des dossiers", "Folder Listing forbidden"},
    {TextId::CaptionScriptsBox, "Executer les scripts .bat", "Execute .bat scripts"},
    {TextId::ScriptsWarning,
     "Vous avez choisis d'activer l'exécution des scripts \".bat\" à distance.\n"
     "Cette fonction doit être utilise seulement si vous savez exactement ce que vous êtes "
     "entrain de faire.\n"
     "   Continuer?",
     "You choose execute .bat scripts.\n"
     "This function must be only used if you know exactly what you are doing!\n"
     "   continue?"},
    {TextId::QuitQuestion, "Quitter ?", "Quit?"},
    {TextId::StatusRunning, " RAM: %ld%% utilisé   -   %d / %d", " RAM: %ld%% used   -   %d / %d"},
    {TextId::StatusPasswordInClear, "   -   mot de passe en clair !",
     "   -   password sent in clear!"},
    {TextId::StatusStopped, " RAM: %ld%% utilisé   -   Serveur Arrêté",
     " RAM: %ld%% used   -   Server Stopped"},
    {TextId::ReadMe,
     " /!\\ LA LECTURE DU 3. EST OLIGATOIRE\n"
     "1. Paramètres simples:\n"
     "\n"
     "  Chemin: Chemin vers le dossier par défaut.\n"
     "\n"
     "  Max Client: Nombre de client simultanés. \n"
     "      (Le débit est divisé par le nombre  \n"
     "      de client.)\n"
     "\n"
     "  Port: Port d'écoute du serveur. Si vous ne\n"
     "      savez pas: laissez le par défaut.\n"
     "\n"
     "  Interdire le listage des dossiers: Si vous ne souhaitez\n"
     "      pas utiliser votre serveur comme un dossier.\n"
     "\n"
     "2. Paramètres avancé:\n"
     "  Time Out: Temps Maximum d'inactivité du client.\n"
     "\n"
     "  Sommeil: Ce paramètre est a laisser par défaut.\n"
     "     Il s'agis du temps d'attente du serveur\n"
     "     Entre chaque vérifications des nouveaux\n"
     "     client.\n"
     "\n"
     "  Exécuter les scripts .bat:\n"
     "     Cette fonction permet de lancer des scripts\n"
     "     .bat a distance. Ils permettent par exemple\n"
     "     de commander l'extenction du serveur ou\n"
     "     ou le lancement d'un programme...\n"
     "     Cette fonction est a activer seulement si vous\n"
     "     vous savez ce que vous faites. Elle peut\n"
     "     permettre l'exécution de programmes malveillant.\n"
     "     Utiliser @echo off au début du script pour éviter\n"
     "     l'affichage des commandes.\n"
     "     Utiliser le caractère ? Ou la commande POST pour\n"
     "     passer des paramètres a votre script récupérés par\n"
     "     %0 %1 %2...\n"
     "\n"
     "3. LICENCE:\n"
     "  Copyright (c) les contributeurs de tolvex HTTP Server.\n"
     "  Licence MIT : vous pouvez utiliser, copier, modifier,\n"
     "  fusionner, publier et distribuer ce logiciel librement,\n"
     "  à condition de garder cette notice. Il est fourni\n"
     "  \"tel quel\", sans aucune garantie.\n",
     "/!\\ YOU MUST READ 3.\n"
     "1. Simples options:\n"
     "\n"
     "  Path: Default path.\n"
     "\n"
     "  Max Client: Maximum number of simultaneous clients. \n"
     "      (Debit is divided between all clients)\n"
     "\n"
     "  Port: Port to listen new clients. If you do not know what that means,\n"
     "        leave that alone.\n"
     "  Folder Listing forbidden: If you don’t want to use your server same a folder. \n"
     "\n"
     "2. Advanced options:\n"
     "  Time out: Maximum of client time inactivity time. \n"
     "\n"
     "  Sleep: Clamp-on between each verification of new client. Leave default value.\n"
     "\n"
     "  Execute .bat scripts:\n"
     "     This function allows executing .bat scripts: \n"
     "     It can, for instance, lunch a program or shutdown\n"
     "     the server. This function must be only used if you\n"
     "     know exactly what you are doing. It could let virus\n"
     "     executing.\n"
     "Use @echo off to avoid commands displaying.\n"
     "    Use ‘?’ characters, or POST command to passing a\n"
     "     parameter. ‘%0’, ‘%1’, ‘%2’ in .bat to get prams’. \n"
     "\n"
     "3. LICENCE:\n"
     "  Copyright (c) tolvex HTTP Server contributors.\n"
     "  MIT licence: permission is granted to use, copy, modify,\n"
     "  merge, publish and distribute this software freely,\n"
     "  provided this notice is kept. It is provided \"as is\",\n"
     "  without warranty of any kind."},
    {TextId::CaptionAddressStopped, "Adresse : après Lancer", "Address: after Start"},
    {TextId::CaptionOtherAddresses, "...", "..."},
    {TextId::CaptionQrCode, "Code QR", "QR code"},
    {TextId::CaptionOptions, "Options...", "Options..."},
    {TextId::AddressCopied, "Adresse copiée : %s", "Address copied: %s"},
    {TextId::TrayTipRunning, "tolvex HTTP Server\n%s\nClients : %d / %d",
     "tolvex HTTP Server\n%s\nClients: %d / %d"},
    {TextId::TrayMenuShow, "Afficher", "Show"},
    {TextId::TrayMenuCopyAddress, "Copier l'adresse", "Copy address"},
    {TextId::TrayMenuQuit, "Quitter", "Quit"},
    {TextId::QrCodeTitle, "Code QR de l'adresse", "QR code of the address"},
    {TextId::FingerprintEntry, "Empreinte SHA-256 : %s", "SHA-256 fingerprint: %s"},
    {TextId::DialogOk, "OK", "OK"},
    {TextId::DialogCancel, "Annuler", "Cancel"},
    {TextId::DialogClose, "Fermer", "Close"},
    {TextId::CaptionLanguageLabel, "Langue :", "Language:"},
    {TextId::LanguageFrench, "Français", "Français"},
    {TextId::LanguageEnglish, "English", "English"},
    {TextId::CaptionListingStyleLabel, "Style des listes :", "Listing style:"},
    {TextId::ListingStyleModern, "Moderne (mobiles, tri, zip)", "Modern (phones, sorting, zip)"},
    {TextId::ListingStyleClassic, "Classique", "Classic"},
    {TextId::CaptionUploadsBox, "Envois de fichiers dans les dossiers listés",
     "Uploads into listed folders"},
    {TextId::CaptionUploadLimitLabel, "Taille max. d'un envoi (Mio) :", "Upload size limit (MiB):"},
    {TextId::AlreadyRunningHere,
     "Le serveur tourne déjà dans ce dossier (%s) : sa fenêtre est mise au premier plan.",
     "The server already runs in this folder (%s): its window is brought forward."},
    {TextId::CaptionMaxClientsLabel, "Max.Client:", "Max.Client:"},
    {TextId::CaptionTimeoutLabel, "TimeOut (s):", "TimeOut (s):"},
    {TextId::CaptionPortLabel, "Port:", "Port:"},
    {TextId::CaptionDefaultFolder, "c:\\", "c:\\"},
    {TextId::CaptionStatusLine,
     "         :::L:A:N:C:E:M:E:N:T:::", "         :::L:A:N:C:E:M:E:N:T:::"},
    {TextId::CaptionPhpWorkersLabel, "Travailleurs PHP:", "PHP workers:"},
    {TextId::CaptionPasswordBox, "Demander un mot de passe", "Ask for a password"},
    {TextId::CaptionUserNameLabel, "Utilisateur :", "User name:"},
    {TextId::CaptionPasswordLabel, "Mot de passe :", "Password:"},
    {TextId::CaptionHttpsBox, "Servir en HTTPS", "Serve HTTPS"},
    {TextId::CaptionHttpsPortLabel, "Port HTTPS :", "HTTPS port:"},
    {TextId::CaptionPlainHttpBox, "Garder HTTP simple à côté", "Keep plain HTTP beside it"},
    {TextId::CaptionRedirectBox, "Rediriger HTTP vers HTTPS", "Redirect plain HTTP to HTTPS"},
    {TextId::CaptionCertificateLabel, "Certificat (PEM) :", "Own certificate (PEM):"},
    {TextId::CaptionKeyLabel, "Sa clé (PEM) :", "Its key (PEM):"},
    {TextId::CaptionFallbackPageLabel, "Page de repli:", "Fallback page:"},
};

constexpr std::size_t textCount = static_cast<std::size_t>(TextId::Count);
static_assert(std::size(table) == textCount, "every text id has exactly one row");

constexpr bool rowsInIdOrder() {
    for (std::size_t i = 0; i < std::size(table); ++i) {
        if (static_cast<std::size_t>(table[i].id) != i) {
            return false;
        }
    }
    return true;
}
static_assert(rowsInIdOrder(), "rows stand in the order of TextId");

struct ConvertedTexts {
    std::array<std::string, textCount> french;
    std::array<std::string, textCount> english;
};

const ConvertedTexts& converted() {
    static const ConvertedTexts texts = [] {
        ConvertedTexts out;
        for (std::size_t i = 0; i < textCount; ++i) {
            out.french[i] = platform::utf8ToCp1252(table[i].french);
            out.english[i] = platform::utf8ToCp1252(table[i].english);
        }
        return out;
    }();
    return texts;
}

}  // namespace

std::string_view text(TextId id, bool french) {
    auto index = static_cast<std::size_t>(id);
    return french ? converted().french.at(index) : converted().english.at(index);
}

std::string_view text(TextId id) {
    return text(id, serverSettings().french != 0);
}

std::vector<std::string_view> textLines(TextId id) {
    std::string_view all = text(id);
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = all.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(all.substr(start));
            return lines;
        }
        lines.push_back(all.substr(start, end - start));
        start = end + 1;
    }
}

std::string formatText(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(pattern.size() + 32);
    auto next = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            out += pattern[i];
            continue;
        }
        std::string_view rest = pattern.substr(i + 1);
        std::size_t skip = 0;
        if (rest.starts_with('%')) {
            out += '%';
            skip = 1;
        } else if (rest.starts_with("ld")) {
            skip = 2;
        } else if (rest.starts_with('s') || rest.starts_with('d')) {
            skip = 1;
        } else {
            out += '%';
            continue;
        }
        if (!rest.starts_with('%') && next != args.end()) {
            out += *next++;
        }
        i += skip;
    }
    return out;
}

}  // namespace tolvex::core
