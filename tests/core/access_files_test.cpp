// The .htaccess rule on its own: which texts deny everyone (the forms the common applications
// ship, in any letter case, with either line end) and which let someone in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/access_files.h"

namespace tolvex::core {
namespace {

// DokuWiki's data/, conf/, inc/ and bin/ folders, and phpMyAdmin's libraries/, as shipped.
constexpr std::string_view kModulePair =
    "## no access to the conf directory\n"
    "<IfModule mod_authz_core.c>\n"
    "    Require all denied\n"
    "</IfModule>\n"
    "<IfModule !mod_authz_core.c>\n"
    "    Order allow,deny\n"
    "    Deny from all\n"
    "</IfModule>\n";

// WordPress's Akismet: everyone denied, but for its scripts, styles and images.
constexpr std::string_view kDeniedButSomeFiles =
    "# Apache 2.2\n"
    "<IfModule !mod_authz_core.c>\n"
    "\tOrder Deny,Allow\n"
    "\tDeny from all\n"
    "</IfModule>\n"
    "<IfModule mod_authz_core.c>\n"
    "\tRequire all denied\n"
    "</IfModule>\n"
    "<FilesMatch \"^(form\\.js|akismet\\.js|akismet\\.css)$\">\n"
    "\t<IfModule !mod_authz_core.c>\n"
    "\t\tAllow from all\n"
    "\t</IfModule>\n"
    "\t<IfModule mod_authz_core.c>\n"
    "\t\tRequire all granted\n"
    "\t</IfModule>\n"
    "</FilesMatch>";

std::string withCrLf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

std::string upperCased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

TEST(AccessFiles, TheShippedFormsOfDenyInAnyCaseAndLineEnd) {
    struct Case {
        const char* name;
        std::string text;
        bool denies;
    };
    const std::vector<Case> cases = {
        {"the module pair", std::string(kModulePair), true},
        {"deny from all", "Deny from all\n", true},
        {"order and deny", "Order deny,allow\nDeny from all", true},
        {"require all denied", "Require all denied", true},
        {"every file", "<Files *>\n  Order allow,deny\n  Deny from all\n</Files>\n", true},
        {"every file quoted", "<Files \"*\">\nRequire all denied\n</Files>\n", true},
        {"every file matched", "<FilesMatch \".*\">\nRequire all denied\n</FilesMatch>\n", true},
        {"the pair inside every file", "<Files *>\n" + std::string(kModulePair) + "</Files>\n",
         true},
        {"blanks and tabs", "  \tDeny   from\tall  \n", true},
        {"among rewrite rules", "RewriteEngine On\nRewriteRule . index.php [L]\nDeny from all\n",
         true},
        {"empty", "", false},
        {"comments only", "# Deny from all\n#Require all denied\n", false},
        {"rewrite rules only", "<IfModule mod_rewrite.c>\nRewriteEngine On\n</IfModule>\n", false},
        {"some files denied then some granted", std::string(kDeniedButSomeFiles), false},
        {"an address denied", "Order deny,allow\nDeny from 10.0.0.1\n", false},
        {"deny then allow", "Order deny,allow\nDeny from all\nAllow from 127.0.0.1\n", false},
        {"some methods", "<Limit POST>\nDeny from all\n</Limit>\n", false},
        {"some files", "<Files ~ \"^\\.ht\">\nRequire all denied\n</Files>\n", false},
        {"some files by name", "<Files secret.txt>\nDeny from all\n</Files>\n", false},
        {"granted", "Require all granted\n", false},
        {"a password", "AuthType Basic\nRequire valid-user\n", false},
        {"satisfy any", "Deny from all\nSatisfy any\n", false},
        {"a deny that names no one", "Deny from\n", false},
        {"a lone quote", "\"\nDeny from all\n", true},
        {"an unclosed narrow block", "<Limit GET>\nDeny from all\n", false},
        {"a stray block end", "</IfModule>\nDeny from all\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(htaccessDeniesEveryone(c.text), c.denies);
        EXPECT_EQ(htaccessDeniesEveryone(withCrLf(c.text)), c.denies) << "CR LF";
        EXPECT_EQ(htaccessDeniesEveryone(upperCased(c.text)), c.denies) << "upper case";
    }
}

TEST(AccessFiles, ServerConfigurationFilesAreNeverServedByAnyCase) {
    for (std::string_view path : {"/srv/www/.htaccess", "/srv/www/a/.HTACCESS", ".htpasswd",
                                  "c:\\www\\b\\.User.ini", "/srv/www/php.ini"}) {
        EXPECT_TRUE(isNeverServedName(path)) << path;
    }
    for (std::string_view path : {"/srv/www/.htaccess.txt", "/srv/www/a.htaccess",
                                  "/srv/www/.htaccess/", "/srv/www/php.ini.dist", "/srv/www/x"}) {
        EXPECT_FALSE(isNeverServedName(path)) << path;
    }
}

}  // namespace
}  // namespace tolvex::core
