// The folders a served application keeps private, and the files no client is ever sent: a
// folder whose .htaccess denies everyone (the forms the common PHP applications ship) is
// refused with everything under it, whatever asks for it (a file, a listing, a page, a zip);
// the server configuration files an application or its host leaves in a served folder are
// never served. Nothing else of a .htaccess is read: it is no configuration of this server.
#pragma once

#include <string_view>

namespace tolvex::core {

// Whether the text of a .htaccess denies every client everything in its folder: a "Deny from
// all" or a "Require all denied" that applies to every file (at the top, inside <IfModule>
// blocks of either sense, or inside a <Files> or <FilesMatch> block that names every file:
// "*", ".*", "^.*$"), with no directive anywhere in it that lets anyone in ("Allow from",
// a Require other than "all denied", "Satisfy any"), since such a grant, even for some files
// only, makes the folder partly public. Directive and block names are matched ignoring case,
// lines end with LF or CR LF, "#" starts a comment line. A deny inside any other block (a
// <Limit>, a <Files> of some names) is not one for everyone. Pure.
bool htaccessDeniesEveryone(std::string_view text);

// Whether the last segment of a path is a name that is never served, matched ignoring case:
// ".htaccess", ".htpasswd" (passwords), ".user.ini" (PHP's settings for the folder) and
// "php.ini" (PHP's settings, which may hold paths and keys). Pure.
bool isNeverServedName(std::string_view path);

// Whether a folder on the way from the root folder down to path, the root included and the
// path itself when asFolder, holds a .htaccess that denies everyone (htaccessDeniesEveryone).
// Each folder's verdict is kept with the version of its .htaccess and used again while that
// version stays and was settled when read, so a request costs one look at each folder's
// .htaccess; a .htaccess that cannot be read denies nobody. Any thread.
bool deniedByAccessFiles(std::string_view rootFolder, std::string_view path, bool asFolder);

}  // namespace tolvex::core
