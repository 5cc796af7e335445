// The help client: a small library, loaded by path at run time from the installation's
// "Frameworks/HalvaneHelp" folder, that shows the product's local help pages. Its three entry
// points are looked up by name and answer 0 for success.
//
// Contract
// - HelpClientInitialize(product, locale, flags) must come first; it keeps nothing but the fact.
// - HelpClientValidatePage(page) answers 0 when `page` names a page beside the library ("index" is
//   the home page).
// - HelpClientDisplayPage(page) hands the page to the desktop's opener, xdg-open on PATH, started
//   with an argument vector in a session of its own and detached: no child of the caller's, so an
//   opener that has ended leaves nothing behind in a program that runs for days. It answers 0 once
//   the opener started, the errno of a failed start otherwise. It does not wait for the page to show.
// - Any thread; not reentrant with itself.
#pragma once

#define HALVANE_HELP_FRAMEWORK "HalvaneHelp"
#define HALVANE_HELP_LIBRARY "libhalvanehelp.so"
#define HALVANE_HELP_HOME_PAGE "index"

extern "C" {
int HelpClientInitialize(const char* product, const char* locale, int flags);
int HelpClientValidatePage(const char* page);
int HelpClientDisplayPage(const char* page);
}
