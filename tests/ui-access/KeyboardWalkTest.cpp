// The program from a fresh start with the keyboard alone, as a keyboard-only and a
// screen-reader user meet it: the staged program runs as a child on a display of its own
// with a window manager (openbox) and a tray host, against the demo release, and nothing
// raises or focuses its window. keyboard-walk.py presses the keys (XTest) and reads where
// the focus goes from the program's AT-SPI focus events after every key: the licence view,
// the list, Preferences, the cloud sign-in web page (its fields typed into), the account
// page, the restart card and the removal's question, Tab and Shift+Tab round every screen,
// Return and Space acting, Escape answering with what changes nothing: four products
// installed, one removed again, the program ended for the restart, started again and ended
// from the tray's menu. A second walk goes
// over the offer of the manager's own update and declines it; others enter each page from
// either side, and bring the window back over a pending restart. In English and in German.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include "ChildProgram.h"
#include "LicenseAgreement.h"
#include "CloudConnector.h"
#include "DesktopStandIns.h"
#include "NurvStandIn.h"
#include "PrivateSessionBus.h"
#include "RegistryAccess.h"
#include "RegistryText.h"
#include "ReleaseService.h"
#include "StagedProgram.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "UIConstants.h"
#include "WindowTestSupport.h"
#include "platform/Facts.h"
#include "platform/Journal.h"
#include "platform/Registry.h"

using zarnu::test::ChildProgram;
using zarnu::test::RegText;
using zarnu::test::Root;
using zarnu::test::StageDir;

namespace {

constexpr int kWalkLimitMs = 540000;
const wxString kPackageKeys = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\");

// The texts a user of one language sees, as the program's message catalogue has them.
struct Texts {
    const char* systemLanguage;
    const char* licence;
    const char* agree;
    const char* cancel;
    const char* appsTab;
    const char* accountTab;
    const char* account;  // the name of the cloud's web view
    const char* preferencesTab;
    const char* checkForUpdates;
    const char* install;
    const char* open;
    const char* installed;  // a row's "Installed: <version>"
    const char* ok;
    const char* restartRequired;
    const char* restartMessage;  // the pending restart's card, as a screen reader hears it
    const char* restartNow;
    const char* restartLater;
    const char* yes;
    const char* update;          // the offer's button
    const char* upgrade;         // the manager's row
    const char* details;         // "Show details of %s"
    const char* remove;          // "Remove %s"
    const char* pause;           // "Pause download of %s"
    const char* resume;          // "Resume download of %s"
    const char* cancelDownload;  // "Cancel the download of %s"
    const char* checking;        // the list's busy line
    const char* launchAtLogin;   // the first and the last control of Preferences
    const char* openSourceLicence;
    const char* openManager;     // the tray menu's items
    const char* exit;
    const char* caseName;
    const char* hideDetails;  // "Hide details of %s"
    const char* learnMore;    // "Learn more about %s"
    const char* noBrowser;    // what "Learn more" says without a browser, its start
    // What a control pressed while a warning waits says: a restart that cannot be put off
    // (the product), its start; any other warning (the product, the warning's title).
    const char* restartFirst;
    const char* restartFirstStart;
    const char* answerFirst;
};

const Texts kEnglish = {"en_US",
                        "License Agreement",
                        "Agree & Continue",
                        "Cancel",
                        "Zarnu workflow applications",
                        "Account Settings",
                        "Zarnu Account",
                        "Preferences",
                        "Check for updates",
                        "Install",
                        "Open",
                        "Installed",
                        "OK",
                        "Restart required",
                        "You must restart your computer in order to continue. Press F6 to answer.",
                        "Restart Now",
                        "Restart Later",
                        "Yes",
                        "Update",
                        "Upgrade",
                        "Show details of %s",
                        "Remove %s",
                        "Pause download of %s",
                        "Resume download of %s",
                        "Cancel the download of %s",
                        "Checking for updates...",
                        "Launch at login",
                        "Open Source Software License Agreement",
                        "Open Zarnu Software Manager",
                        "Exit",
                        "English",
                        "Hide details of %s",
                        "Learn more about %s",
                        "No web browser could open the page about %s: *",
                        "The computer must restart before %s can be installed, updated or removed. Press F6 to go "
                        "to the restart question.",
                        "The computer must restart before *",
                        "Nothing is done for %s until \"%s\" is answered. Press F6 to answer it."};
const Texts kGerman = {"de_DE",
                       "Lizenzvereinbarung",
                       "Zustimmen und fortfahren",
                       "Abbrechen",
                       "Zarnu-Workflow-Anwendungen",
                       "Kontoeinstellungen",
                       "Zarnu-Konto",
                       "Einstellungen",
                       "Nach Updates suchen",
                       "Installieren",
                       "Öffnen",
                       "Installiert",
                       "OK",
                       "Neustart erforderlich",
                       "Sie müssen Ihren Computer neu starten, um fortzufahren. Drücken Sie F6, um zu antworten.",
                       "Jetzt neu starten",
                       "Später neu starten",
                       "Ja",
                       "Aktualisieren",
                       "Upgrade",
                       "Details zu %s anzeigen",
                       "%s entfernen",
                       "Download von %s anhalten",
                       "Download von %s fortsetzen",
                       "Download von %s abbrechen",
                       "Es wird nach Updates gesucht...",
                       "Bei der Anmeldung starten",
                       "Lizenzvereinbarung für Open-Source-Software",
                       "Zarnu Software Manager öffnen",
                       "Beenden",
                       "German",
                       "Details zu %s ausblenden",
                       "Weitere Informationen zu %s",
                       "Kein Webbrowser konnte die Seite zu %s öffnen: *",
                       "Der Computer muss neu starten, bevor %s installiert, aktualisiert oder entfernt werden kann. "
                       "Drücken Sie F6, um zur Frage nach dem Neustart zu gelangen.",
                       "Der Computer muss neu starten, bevor *",
                       "Für %s geschieht nichts, bis „%s“ beantwortet ist. Drücken Sie F6, um zu antworten."};

std::string Format(const char* pattern, const char* product)
{
    return wxString::Format(wxString::FromUTF8(pattern), wxString::FromUTF8(product)).utf8_string();
}

std::string Format(const char* pattern, const std::string& product, const char* title)
{
    return wxString::Format(wxString::FromUTF8(pattern), wxString::FromUTF8(product), wxString::FromUTF8(title))
        .utf8_string();
}

Json::Value Object(const std::string& role, const std::string& name)
{
    Json::Value object(Json::arrayValue);
    object.append(role);
    object.append(name);
    return object;
}

// One step of the walk (see keyboard-walk.py): what it is, the key, and what it expects.
Json::Value Step(const std::string& say, const std::string& key, const std::string& kind, const Json::Value& what,
                 int limitSeconds = 60)
{
    Json::Value step(Json::objectValue);
    step["say"] = say;
    if (!key.empty())
        step["key"] = key;
    if (!kind.empty())
        step[kind] = what;
    step["limit"] = limitSeconds;
    return step;
}

Json::Value Round(const std::string& say, const std::vector<Json::Value>& stops,
                  const std::vector<Json::Value>& includes)
{
    Json::Value step(Json::objectValue);
    step["say"] = say;
    step["round"] = true;
    step["limit"] = 30;
    if (!stops.empty()) {
        step["stops"] = Json::Value(Json::arrayValue);
        for (const Json::Value& stop : stops)
            step["stops"].append(stop);
    }
    step["includes"] = Json::Value(Json::arrayValue);
    for (const Json::Value& stop : includes)
        step["includes"].append(stop);
    return step;
}

// The table of the walk: each screen with the keys a user presses there, where the focus
// must be after each, and what the key did.
Json::Value Walk(const Texts& t)
{
    const std::string hotFolderTool = "Zarnu Hot Folder Tool", printDriver = "Zarnu Print Driver",
                      languagePack = "Zarnu Language Pack", cloudPrintHub = "Zarnu Cloud Print Hub";
    const auto button = [](const std::string& name) { return Object("push button", name); };
    const auto action = [&](const char* label, const std::string& product) {
        return button(std::string(label) + " " + product);
    };
    const Json::Value licenceText = Object("text", t.licence), agree = button(t.agree), cancel = button(t.cancel);
    const Json::Value appsTab = button(t.appsTab), restartNow = button(t.restartNow);

    Json::Value steps(Json::arrayValue);
    // Licence view, from the first frame: the text, named, has the focus; Tab goes round the
    // view and Shift+Tab back; Return on the focused "Agree & Continue" accepts.
    steps.append(Step("licence: the focus is on the text from the first frame", "", "focus", licenceText, 120));
    steps.append(Round("licence: Tab and Shift+Tab go round the view",
                       {licenceText, Object("check box", "*"), cancel, agree}, {}));
    steps.append(Step("licence: Shift+Tab from the text goes round to Agree", "shift+Tab", "focus", agree));
    steps.append(Step("licence: Return on Agree accepts; the list has the focus", "Return", "focus", appsTab, 120));
    // The list: the rows of the demo release, each action named by its product.
    steps.append(Step("list: the rows are shown", "", "showing", action(t.install, languagePack), 120));
    steps.append(Round("list: Tab and Shift+Tab go round the sidebar, the header and every row", {},
                       {appsTab, button(t.preferencesTab), button(t.checkForUpdates), action(t.install, hotFolderTool),
                        action(t.install, printDriver), action(t.install, languagePack),
                        button(Format(t.details, printDriver.c_str()))}));
    // Preferences: Return on its tab shows the page; Tab goes round the sidebar and the
    // page's choices, nothing of the hidden list; Return on the first tab goes back.
    steps.append(Step("list: Tab to the Preferences tab", "", "tab_to", button(t.preferencesTab)));
    Json::Value select(Json::objectValue);
    select["say"] = "sidebar: Return shows the Preferences page";
    select["press"] = "Return";
    steps.append(select);
    steps.append(Step("preferences: its choices are shown", "", "showing", Object("check box", "*")));
    steps.append(Round("preferences: Tab and Shift+Tab go round the sidebar and the choices", {},
                       {appsTab, button(t.preferencesTab), Object("check box", "*")}));
    steps.append(Step("preferences: Tab to the first tab", "", "tab_to", appsTab));
    Json::Value back(Json::objectValue);
    back["say"] = "sidebar: Return shows the list again";
    back["press"] = "Return";
    steps.append(back);
    steps.append(Step("list: shown again", "", "showing", action(t.install, hotFolderTool)));
    // Hot Folder Tool: Return installs; its row then offers "Open".
    steps.append(Step("list: Tab to Install Hot Folder Tool", "", "tab_to", action(t.install, hotFolderTool)));
    steps.append(Step("list: Return installs; the focus stays in the list", "Return", "", Json::Value()));
    steps.append(Step("list: Hot Folder Tool is installed", "", "showing", action(t.open, hotFolderTool), 240));
    steps.append(Step("list: the focus is on the row's Open, which took Install's place", "", "focus",
                      action(t.open, hotFolderTool)));
    // Cloud Print Hub asks for the cloud sign-in first, on the cloud's web page in place of
    // the list; the page's first field has the focus, the view is named, and the page's
    // fields and links are heard. Escape is the page's "Not now": the list again, the focus
    // back on the row's action.
    const Json::Value signInPage = Object("document web", "Sign in - Zarnu Account"),
                      email = Object("entry", "Email address"), password = Object("password text", "Password");
    steps.append(Step("list: Tab to Install Cloud Print Hub", "", "tab_to", action(t.install, cloudPrintHub)));
    steps.append(
        Step("list: Return shows the sign-in page; its first field has the focus", "Return", "focus", email, 120));
    steps.append(Step("sign-in page: the page and its view are named", "", "showing", signInPage));
    steps.append(Step("sign-in page: the view is named", "", "showing", Object("scroll pane", t.account)));
    // The page is one stop of the screen, walked through its controls: Tab from its last
    // control leaves it, Shift+Tab from there comes back onto that last control (not its
    // first), and Shift+Tab goes on back through the page.
    const Json::Value signInLink = Object("link", "Sign in"), notNow = Object("link", "Not now"),
                      signUp = Object("link", "Create an account");
    steps.append(Step("sign-in page: Tab to its last control", "", "tab_to", signUp));
    steps.append(Step("sign-in page: Tab past its last control leaves the page", "Tab", "focus", appsTab));
    steps.append(Step("sidebar: Shift+Tab comes back onto the page's last control", "shift+Tab", "focus", signUp));
    steps.append(Step("sign-in page: Shift+Tab goes back through the page", "shift+Tab", "focus", notNow));
    steps.append(Step("sign-in page: Shift+Tab to Sign in", "shift+Tab", "focus", signInLink));
    steps.append(Step("sign-in page: Shift+Tab to the password", "shift+Tab", "focus", password));
    steps.append(Step("sign-in page: Shift+Tab to the first field", "shift+Tab", "focus", email));
    steps.append(Step("sign-in page: Escape is Not now; the row's action has the focus", "Escape", "focus",
                      action(t.install, cloudPrintHub)));
    steps.append(Step("list: the sign-in page is gone", "", "gone", signInPage));
    // Again, and signed in with keys alone: Tab through the fields (typed into), Tab to
    // Sign in, Return; the connector's user confirms and the download starts.
    steps.append(
        Step("list: Return shows the sign-in page again, the focus in its first field", "Return", "focus", email, 120));
    Json::Value selectAll(Json::objectValue);
    selectAll["say"] = "sign-in page: Ctrl+A selects what the field holds";
    selectAll["press"] = "ctrl+a";
    Json::Value typeEmail(Json::objectValue);
    typeEmail["say"] = "sign-in page: the address typed";
    typeEmail["type"] = "walk.user@zarnu.example";
    typeEmail["into"] = email;
    typeEmail["limit"] = 60;
    steps.append(selectAll);
    steps.append(typeEmail);
    steps.append(Step("sign-in page: Tab to the password", "Tab", "focus", password));
    selectAll["say"] = "sign-in page: Ctrl+A selects the password";
    Json::Value typePassword = typeEmail;
    typePassword["say"] = "sign-in page: the password typed";
    typePassword["type"] = "walk-password";
    typePassword["into"] = password;
    steps.append(selectAll);
    steps.append(typePassword);
    steps.append(Step("sign-in page: Tab to Sign in", "Tab", "focus", signInLink));
    // The row's Install went with the download it started: the focus is on what took its
    // place as the row goes from downloading to installed.
    Json::Value inTheRow(Json::arrayValue);
    for (const char* control : {t.pause, t.cancelDownload, t.details})
        inTheRow.append(button(Format(control, cloudPrintHub.c_str())));
    inTheRow.append(action(t.open, cloudPrintHub));
    steps.append(Step("sign-in page: Return signs in; the list comes back with the focus in the row", "Return", "focus",
                      inTheRow, 120));
    // Install goes with the download's start; the row settles once it tells the installed
    // version (the demo's 1.0, which no other row has). Tab before that would race the row's
    // changes.
    steps.append(Step("list: Cloud Print Hub is downloading", "", "gone", action(t.install, cloudPrintHub), 240));
    steps.append(Step("list: Cloud Print Hub is downloaded and installed", "", "showing",
                      Object("label", std::string(t.installed) + ": 1.0"), 240));
    // The account tab: Return shows the account page; Tab goes from the sidebar into the
    // page, through its links and out of it to the sidebar again, where Return on the
    // first tab shows the list.
    steps.append(Step("list: Tab to the account tab", "", "tab_to", button(t.accountTab)));
    Json::Value account(Json::objectValue);
    account["say"] = "sidebar: Return shows the account page";
    account["press"] = "Return";
    steps.append(account);
    steps.append(
        Step("account: the account page is shown", "", "showing", Object("document web", "Zarnu Account"), 120));
    steps.append(Step("account: Tab into the page, onto its first link", "", "tab_to", Object("link", "Sign out")));
    steps.append(Step("account: Tab on to the first tab", "", "tab_to", appsTab));
    Json::Value list(Json::objectValue);
    list["say"] = "sidebar: Return shows the list again";
    list["press"] = "Return";
    steps.append(list);
    steps.append(Step("list: shown again after the account page", "", "showing", action(t.install, languagePack)));
    // Language Pack (its download stalls at first): Space installs; the row's Pause takes
    // Install's place and the keyboard with it, enabled at once, and Tab goes on from there;
    // Return pauses and the focus stays on the button, now
    // Resume; Return resumes. The restart card that comes at the end leaves the keyboard in the
    // row: Return typed there answers nothing, and the window says that the card waits and
    // how to reach it; F6 goes to the card, on Restart Later, Tab goes round its answers,
    // Escape restarts later and the focus is back in the row.
    const Json::Value pauseLanguagePack = button(Format(t.pause, languagePack.c_str())),
                      resumeLanguagePack = button(Format(t.resume, languagePack.c_str())),
                      restartLater = button(t.restartLater), restartCard = Object("alert", t.restartRequired);
    Json::Value languagePackRow(Json::arrayValue);
    languagePackRow.append(action(t.open, languagePack));
    languagePackRow.append(button(Format(t.details, languagePack.c_str())));
    steps.append(Step("list: Tab to Install Language Pack", "", "tab_to", action(t.install, languagePack)));
    steps.append(
        Step("list: Space installs; the focus is on the row's Pause", "space", "focus", pauseLanguagePack, 120));
    steps.append(Step("list: Tab goes on from the row's Pause to its Cancel", "Tab", "focus",
                      button(Format(t.cancelDownload, languagePack.c_str()))));
    steps.append(Step("list: Shift+Tab goes back to the row's Pause", "shift+Tab", "focus", pauseLanguagePack));
    steps.append(Step("list: Return pauses; the focus stays on the button, now Resume", "Return", "focus",
                      resumeLanguagePack, 120));
    // Resumed, the rest comes at once: the focus stays in the row, on Pause again or, once the
    // download has ended, where the installation leaves it.
    Json::Value resumed = languagePackRow;
    resumed.append(pauseLanguagePack);
    steps.append(Step("list: Return resumes; the focus stays in the row", "Return", "focus", resumed, 120));
    steps.append(Step("list: the restart card comes", "", "showing", restartCard, 240));
    steps.append(Step("restart card: the focus stayed in the row", "", "focus", languagePackRow));
    steps.append(Step("restart card: Return typed in the window answers nothing; the window says why", "Return",
                      "focus", button(t.ok), 120));
    steps.append(Step("message: it names the product and the card", "", "showing",
                      Object("label", Format(t.answerFirst, languagePack, t.restartRequired))));
    steps.append(Step("message: Return closes it; the focus is back in the row", "Return", "focus", languagePackRow));
    steps.append(Step("restart card: still there, unanswered", "", "showing", restartCard));
    steps.append(Step("restart card: F6 goes to it, on Restart Later", "F6", "focus", restartLater));
    steps.append(Round("restart card: Tab goes round its answers", {restartLater, restartNow}, {}));
    steps.append(
        Step("restart card: Escape restarts later; the focus is back in the row", "Escape", "focus", languagePackRow));
    steps.append(Step("restart card: gone after Escape", "", "gone", restartCard));
    // Removing Hot Folder Tool: Tab reaches the row's trash once the focus is in the row;
    // Return asks, Return answers the question's focused "OK"; Escape on the card that
    // follows is "Restart Later" again.
    steps.append(
        Step("list: Tab to Remove Hot Folder Tool", "", "tab_to", button(Format(t.remove, hotFolderTool.c_str()))));
    steps.append(Step("list: Return on Remove asks first", "Return", "focus", button(t.ok)));
    steps.append(Step("question: Escape is Cancel; the focus is back on Remove", "Escape", "focus",
                      button(Format(t.remove, hotFolderTool.c_str()))));
    steps.append(Step("list: Hot Folder Tool is still installed", "", "showing", action(t.open, hotFolderTool)));
    steps.append(Step("list: Tab to Remove Hot Folder Tool again", "", "tab_to",
                      button(Format(t.remove, hotFolderTool.c_str()))));
    steps.append(Step("list: Return on Remove asks again", "Return", "focus", button(t.ok)));
    steps.append(Step("question: Return removes", "Return", "", Json::Value(), 120));
    steps.append(Step("list: the restart card comes", "", "showing", restartCard, 240));
    steps.append(Step("restart card: F6 goes to it", "F6", "focus", restartLater));
    steps.append(
        Step("restart card: Escape restarts later; the focus is on the row's Install, which took Remove's place",
             "Escape", "focus", action(t.install, hotFolderTool), 120));
    // Print Driver: Return installs; it needs the restart at once (its card offers nothing
    // else). Its card comes while the user goes on with Tab and Return in the window: the
    // keys stay the window's, nothing restarts, and the window says that the computer must
    // restart first; F6 goes to the card, and Return on its "Restart Now" ends the program
    // for it.
    steps.append(Step("list: Tab to Install Print Driver", "", "tab_to", action(t.install, printDriver)));
    steps.append(Step("list: Return installs", "Return", "", Json::Value(), 120));
    Json::Value typing(Json::objectValue);
    typing["say"] = "list: Tab goes on while the installation runs; Return typed as the card comes answers nothing "
                    "and is told";
    typing["repeat"] = "Tab";
    typing["until"] = restartCard;
    typing["then"] = 1;
    typing["then_key"] = "Return";
    typing["then_focus"] = button(t.ok);
    typing["limit"] = 60;
    steps.append(typing);
    steps.append(Step("message: the computer must restart first", "", "showing", Object("label", t.restartFirstStart)));
    steps.append(Step("message: Return closes it", "Return", "", Json::Value()));
    steps.append(Step("restart card: still there, unanswered", "", "showing", restartCard));
    steps.append(Step("restart card: F6 goes to it, on its only answer", "F6", "focus", restartNow));
    Json::Value restart(Json::objectValue);
    restart["say"] = "restart card: Return on Restart Now restarts (the program ends)";
    restart["press"] = "Return";
    steps.append(restart);
    return steps;
}

// After the restart: the program starts again with the list, and the user exits from the
// tray's menu. The tray host takes no keyboard focus, so Shift+F10 (the keys that open a
// menu) opens it from the window, on its first item; Down to "Exit", Return ends the
// program.
Json::Value ExitWalk(const Texts& t)
{
    const auto button = [](const std::string& name) { return Object("push button", name); };
    Json::Value steps(Json::arrayValue);
    steps.append(Step("list: the focus is on the first tab from the first frame", "", "focus", button(t.appsTab), 120));
    steps.append(Step("list: the removed Hot Folder Tool can be installed", "", "showing",
                      button(std::string(t.install) + " Zarnu Hot Folder Tool"), 120));
    // The Menu key opens it as Shift+F10 does; Escape closes it again.
    Json::Value menuKey(Json::objectValue);
    menuKey["say"] = "list: the Menu key opens the tray's menu";
    menuKey["press"] = "Menu";
    steps.append(menuKey);
    steps.append(Step("tray menu: shown by the Menu key", "", "showing", Object("menu item", t.exit)));
    steps.append(Step("tray menu: it opens on its first item", "", "focus", Object("menu item", t.openManager)));
    Json::Value closeMenu(Json::objectValue);
    closeMenu["say"] = "tray menu: Escape closes it";
    closeMenu["press"] = "Escape";
    steps.append(closeMenu);
    steps.append(Step("tray menu: gone", "", "gone", Object("menu item", t.exit)));
    Json::Value menu(Json::objectValue);
    menu["say"] = "list: Shift+F10 opens the tray's menu";
    menu["press"] = "shift+F10";
    steps.append(menu);
    steps.append(Step("tray menu: it is shown", "", "showing", Object("menu item", t.exit)));
    steps.append(
        Step("tray menu: it opens on its first item, which is heard", "", "focus", Object("menu item", t.openManager)));
    steps.append(Step("tray menu: Down to Exit", "Down", "focus", Object("menu item", t.exit)));
    Json::Value exit(Json::objectValue);
    exit["say"] = "tray menu: Return on Exit ends the program";
    exit["press"] = "Return";
    steps.append(exit);
    return steps;
}

// The walk over the offer of the manager's own update, which comes before anything else:
// the offer has the focus on its "Update" from the first frame; Return asks whether to
// close the Zarnu programs, where OK has the focus and Escape is Cancel; the list then
// holds the manager's row alone, Tab goes round it, and Return on its "Upgrade" brings the
// offer back. Nothing is downloaded.
Json::Value OfferWalk(const Texts& t)
{
    const std::string manager = "Zarnu Software Manager";
    const auto button = [](const std::string& name) { return Object("push button", name); };
    const Json::Value update = button(t.update), appsTab = button(t.appsTab),
                      upgrade = button(std::string(t.upgrade) + " " + manager);
    Json::Value steps(Json::arrayValue);
    steps.append(Step("offer: the focus is on Update from the first frame", "", "focus", update, 120));
    steps.append(Step("offer: Return on Update asks first; OK has the focus", "Return", "focus", button(t.ok)));
    steps.append(Step("question: Escape is Cancel; the list's first tab has the focus", "Escape", "focus", appsTab));
    // Tab goes round the sidebar, the header and the row (the account tab is disabled
    // while the manager must update), and Shift+Tab back the same way: the row's Remove,
    // which the row does not offer, is no stop either way.
    steps.append(Round("list: Tab and Shift+Tab go round the sidebar, the header and the manager's row",
                       {appsTab, button(t.preferencesTab), button(t.checkForUpdates), upgrade}, {}));
    steps.append(Step("list: Tab to Preferences", "Tab", "focus", button(t.preferencesTab)));
    steps.append(Step("list: Tab to Check for updates", "Tab", "focus", button(t.checkForUpdates)));
    steps.append(Step("list: Tab to Upgrade", "Tab", "focus", upgrade));
    steps.append(Step("list: Tab round to the first tab", "Tab", "focus", appsTab));
    steps.append(Step("list: Shift+Tab back to Upgrade", "shift+Tab", "focus", upgrade));
    steps.append(Step("list: Shift+Tab on to Check for updates", "shift+Tab", "focus", button(t.checkForUpdates)));
    steps.append(Step("list: Tab back to Upgrade", "Tab", "focus", upgrade));
    steps.append(Step("list: Return on Upgrade shows the offer again", "Return", "focus", update));
    return steps;
}

// The first check stalls (the licence comes with its answer): the list shows only that it is
// checking. Tab
// and Shift+Tab still go round the screen (the sidebar and its buttons), every press heard,
// with no empty pane among the stops; the Menu key opens the tray's menu.
Json::Value CheckingWalk(const Texts& t)
{
    const auto button = [](const std::string& name) { return Object("push button", name); };
    Json::Value steps(Json::arrayValue);
    steps.append(Step("list: the focus is on the first tab from the first frame", "", "focus", button(t.appsTab), 120));
    steps.append(Step("list: it is checking", "", "showing", Object("label", t.checking), 120));
    Json::Value round = Round("list: Tab and Shift+Tab go round the checking screen", {},
                              {button(t.appsTab), button(t.preferencesTab)});
    round["excludes"] = Json::Value(Json::arrayValue);
    round["excludes"].append(Object("scroll pane", "*"));
    round["excludes"].append(Object("filler", "*"));
    steps.append(round);
    Json::Value menuKey(Json::objectValue);
    menuKey["say"] = "list: the Menu key opens the tray's menu";
    menuKey["press"] = "Menu";
    steps.append(menuKey);
    steps.append(Step("tray menu: it opens on its first item", "", "focus", Object("menu item", t.openManager), 60));
    return steps;
}

// Each page entered with the keyboard from either side, as a screen reader hears it: one
// Tab from the stop before the page puts the focus, with its focus event, on the page's
// first control, named; one Shift+Tab from the stop after it on its last. The licence view
// (a page of its own, entered round from its ends), the list, Preferences and the cloud's
// sign-in web page (the sidebar's stops before and after each). On the way, a row's "Learn
// more" on a desktop without a browser.
Json::Value PageEntryWalk(const Texts& t)
{
    const std::string cloudPrintHub = "Zarnu Cloud Print Hub";
    const auto button = [](const std::string& name) { return Object("push button", name); };
    const Json::Value licenceText = Object("text", t.licence), agree = button(t.agree), appsTab = button(t.appsTab),
                      preferencesTab = button(t.preferencesTab),
                      installCloudPrintHub = button(std::string(t.install) + " " + cloudPrintHub);
    Json::Value steps(Json::arrayValue);
    const auto press = [&](const std::string& say, const std::string& key) {
        Json::Value step(Json::objectValue);
        step["say"] = say;
        step["press"] = key;
        steps.append(step);
    };
    // Enters the page after the sidebar from both sides: from its last tab with Tab, from its
    // first tab (round from the page's end) with Shift+Tab.
    const auto enterFromEitherSide = [&](const std::string& page, const Json::Value& first, const Json::Value& last) {
        steps.append(Step(page + ": Tab to the sidebar's last tab", "", "tab_to", preferencesTab));
        steps.append(Step(page + ": Tab enters the page on its first control", "Tab", "focus", first));
        steps.append(Step(page + ": Tab on to the sidebar's first tab", "", "tab_to", appsTab));
        steps.append(Step(page + ": Shift+Tab enters the page on its last control", "shift+Tab", "focus", last));
        steps.append(Step(page + ": Tab leaves the page for the first tab", "Tab", "focus", appsTab));
    };

    steps.append(Step("licence: the focus is on the text from the first frame", "", "focus", licenceText, 120));
    steps.append(Step("licence: Shift+Tab from its first control enters it on its last", "shift+Tab", "focus", agree));
    steps.append(Step("licence: Tab from its last control enters it on its first", "Tab", "focus", licenceText));
    steps.append(Step("licence: Shift+Tab back to Agree", "shift+Tab", "focus", agree));
    steps.append(Step("licence: Return on Agree accepts; the list has the focus", "Return", "focus", appsTab, 120));

    steps.append(Step("list: the rows are shown", "", "showing", installCloudPrintHub, 120));
    enterFromEitherSide("list", button(t.checkForUpdates), installCloudPrintHub);

    steps.append(Step("list: Tab to the Preferences tab", "", "tab_to", preferencesTab));
    press("sidebar: Return shows the Preferences page", "Return");
    steps.append(Step("preferences: its choices are shown", "", "showing", Object("check box", t.launchAtLogin)));
    enterFromEitherSide("preferences", Object("check box", t.launchAtLogin), button(t.openSourceLicence));
    press("sidebar: Return shows the list again", "Return");
    steps.append(Step("list: shown again", "", "showing", installCloudPrintHub));

    // "Learn more" on a desktop without a browser: the window says so, naming the product,
    // and the focus is back on the link once that is answered.
    const std::string languagePack = "Zarnu Language Pack";
    const Json::Value learnMore = button(Format(t.learnMore, languagePack.c_str()));
    steps.append(Step("list: Tab to the Language Pack's details", "", "tab_to",
                      button(Format(t.details, languagePack.c_str()))));
    // The button stays and is renamed: no new focus event, the focused object's name changes.
    steps.append(Step("list: Return shows the details", "", "press", "Return"));
    steps.append(Step("list: the focus stays on the button, now Hide details", "", "focus",
                      button(Format(t.hideDetails, languagePack.c_str()))));
    steps.append(Step("details: Tab to Learn more", "", "tab_to", learnMore));
    steps.append(Step("details: Return on Learn more, with no browser, is answered in the window", "Return", "focus",
                      button(t.ok), 120));
    steps.append(Step("details: the window says that no browser could open the page", "", "showing",
                      Object("label", Format(t.noBrowser, languagePack.c_str()))));
    steps.append(Step("message: Return closes it; the focus is back on Learn more", "Return", "focus", learnMore));

    // The cloud's sign-in page, asked for by the Cloud Print Hub's Install.
    const Json::Value email = Object("entry", "Email address"), signUp = Object("link", "Create an account");
    steps.append(Step("list: Tab to Install Cloud Print Hub", "", "tab_to", installCloudPrintHub));
    steps.append(Step("list: Return shows the sign-in page", "Return", "focus", email, 120));
    steps.append(Step("sign-in page: Tab to its last control", "", "tab_to", signUp));
    steps.append(Step("sign-in page: Tab past it leaves the page", "Tab", "focus", appsTab));
    enterFromEitherSide("sign-in page", email, signUp);
    return steps;
}

// A restart is pending from the start: the card waits beside the window, the keyboard on
// the window. The user closes the window and starts the manager again: the window comes
// back, heard (activated, a focus event), with the card, which says how to reach it, and the
// rows of the check the second start asks for, on the screen behind it (the Hot Folder Tool
// installed, the Print Driver to explore). Return on the Print Driver's Install installs
// nothing: the window says that the computer must restart first, and the focus is back on
// Install once that is answered. F6 goes to the card, which is heard coming.
Json::Value BroughtBackWalk(const Texts& t, const wxString& program)
{
    const auto button = [](const std::string& name) { return Object("push button", name); };
    const Json::Value card = Object("alert", t.restartRequired);
    Json::Value steps(Json::arrayValue);
    Json::Value cardHeard = Step("start: the restart card is shown, named and described", "", "showing", card, 120);
    cardHeard["description"] = t.restartMessage;
    steps.append(cardHeard);
    steps.append(Step("start: the keyboard is on the window", "", "focus", button(t.appsTab), 120));
    Json::Value close(Json::objectValue);
    close["say"] = "window: Ctrl+W closes it to the tray";
    close["press"] = "ctrl+w";
    steps.append(close);
    steps.append(Step("window: closed with its card", "", "gone", card));
    Json::Value again(Json::objectValue);
    again["say"] = "second start: brings the window back";
    again["run"] = Json::Value(Json::arrayValue);
    again["run"].append(program.utf8_string());
    again["limit"] = 120;
    steps.append(again);
    steps.append(Step("window: back and activated", "", "activated", Object("frame", kProductName.utf8_string()), 120));
    Json::Value heard = Step("window: back and heard, the keyboard on it", "", "focus", button(t.appsTab), 120);
    heard["fresh"] = true;
    steps.append(heard);
    cardHeard["say"] = "window: the card is back, named and described";
    steps.append(cardHeard);
    steps.append(Step("window: the installed row is shown behind the card", "", "showing",
                      Object("label", std::string(t.installed) + ": 2.0"), 120));
    const Json::Value installPrintDriver = button(std::string(t.install) + " Zarnu Print Driver");
    steps.append(Step("window: the row to explore is shown behind the card", "", "showing", installPrintDriver, 120));
    Json::Value fit(Json::objectValue);
    fit["say"] = "window: every label is as wide as its text";
    fit["labels_fit"] = true;
    fit["limit"] = 60;
    steps.append(fit);
    steps.append(Step("window: Tab to Install Print Driver", "", "tab_to", installPrintDriver));
    steps.append(
        Step("window: Return on it installs nothing; the window says why", "Return", "focus", button(t.ok), 120));
    steps.append(Step("message: the computer must restart before the Print Driver", "", "showing",
                      Object("label", Format(t.restartFirst, "Zarnu Print Driver"))));
    steps.append(
        Step("message: Return closes it; the focus is back on Install", "Return", "focus", installPrintDriver));
    steps.append(Step("window: the card is still there", "", "showing", card));
    steps.append(Step("window: F6 goes to the card", "F6", "focus", button(t.restartNow)));
    steps.append(Step("card: activated by F6", "", "activated", card));
    return steps;
}

// The program's own log (for a walk that went wrong).
std::string ProgramLog()
{
    wxArrayString files;
    const wxString folder = Root() + "/c/Users/user/AppData/Roaming/Zarnu Software Manager/Logs";
    if (wxFileName::DirExists(folder))
        wxDir::GetAllFiles(folder, &files, "*.log", wxDIR_FILES);
    std::string text;
    for (const wxString& file : files)
        text += zarnu::test::ReadTextFile(file);
    return text;
}

std::string ReadFile(const wxString& path)
{
    std::ifstream in(path.utf8_string());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class KeyboardWalkTest : public ::testing::TestWithParam<const Texts*> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(zarnu::test::InstallToolsForInstallers());
        ASSERT_NO_FATAL_FAILURE(zarnu::test::StartReleaseService(m_service));
        // The cloud connector the dependency installation puts in place answers on loopback.
        // With it the cloud host (sign-in page, tokens); its simulated user signs in a moment
        // after the sign-in page asks.
        m_connector = std::make_unique<zarnu::test::CloudConnector>(
            zarnu::test::CloudConnector::WithTokenService,
            zarnu::test::Object({{"login_ui", zarnu::test::Object({{"delay_ms", 300}, {"result", "yes"}})}}));
        ASSERT_TRUE(m_connector->IsRunning());
        // The program from a tree of its own (linked, not copied), whose settings beside it
        // name that cloud host, as an installation's would.
        m_programDir = Root() + "/program";
        wxArrayString output;
        ASSERT_EQ(wxExecute(wxString::Format("cp -al %s/. %s/", StageDir(), m_programDir), output,
                            wxEXEC_SYNC | wxEXEC_NODISABLE),
                  0);
        const Json::Value settings = zarnu::test::Object({
            {"qivCloudHost", m_connector->TokenHost().utf8_string()},
            {"qivAccountHost", m_connector->TokenHost().utf8_string()},
            {"qivCACertificate", m_connector->CertificatePath().utf8_string()},
        });
        ASSERT_TRUE(zarnu::test::WriteTextFile(m_programDir + "/settings.json", zarnu::test::ToJsonText(settings)));
        wxString base;
        ASSERT_NO_FATAL_FAILURE(zarnu::test::MakePackageBase(base));
        ASSERT_TRUE(platform::SetFact("is_admin", Json::Value(true)));
        ASSERT_TRUE(platform::SetFact("system_language", GetParam()->systemLanguage));
    }

    // A display of the test's own, with a window manager and a tray host, as a desktop.
    void StartDesktop()
    {
        m_xvfb = std::make_unique<ChildProgram>(std::vector<wxString>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen",
                                                                      "0", "1280x1024x24", "-nolisten", "tcp"});
        ASSERT_TRUE(m_xvfb->started);
        m_display = zarnu::test::XvfbDisplay(*m_xvfb);
        ASSERT_FALSE(m_display.empty()) << m_xvfb->Output();
        wxString ownDisplay;
        ASSERT_TRUE(wxGetEnv("DISPLAY", &ownDisplay));
        // Each step waits for what it needs (two minutes by default: a loaded machine is slow).
        const auto waitFor = [](const std::function<bool()>& done, int seconds = 120) {
            for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);;) {
                if (done())
                    return true;
                if (std::chrono::steady_clock::now() > until)
                    return false;
                zarnu::test::RunEventLoopFor(100);
            }
        };
        const auto query = [&](std::vector<wxString> arguments) {
            arguments.insert(arguments.end(), {"-display", m_display});
            ChildProgram program(arguments);
            return program.started && program.Wait(30000) == 0 ? program.Output() : std::string();
        };
        ::setenv("DISPLAY", m_display.c_str(), 1);
        // The tray host first, then the window manager once the host's panel is shown, and
        // the program once the window manager is up and has taken the panel in: openbox drops
        // a window that asks to be mapped while openbox is still starting (the panel, or the
        // program's first window, which would then never get the focus), and takes in every
        // window already shown when it starts. (The walk needs no tray host: a panel that
        // never shows only goes without.)
        m_tray = std::make_unique<ChildProgram>(
            std::vector<wxString>{"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                  "--height", "24", "--SetDockType", "true", "--transparent", "false"});
        std::string panel;
        waitFor(
            [&] {
                const std::string info = query({"/usr/bin/xwininfo", "-name", "panel"});
                const size_t id = info.find("Window id: ");
                if (id == std::string::npos || info.find("IsViewable") == std::string::npos)
                    return false;
                panel = info.substr(id + 11, info.find(' ', id + 11) - id - 11);
                return true;
            },
            30);
        m_windowManager = std::make_unique<ChildProgram>(std::vector<wxString>{"/usr/bin/openbox"});
        // The desktop's session bus, where the accessibility bus starts on demand (on this
        // display: its address is also published there).
        m_sessionBus = std::make_unique<zarnu::test::PrivateSessionBus>();
        ::setenv("DISPLAY", ownDisplay.utf8_str(), 1);
        ASSERT_TRUE(m_windowManager->started);
        ASSERT_TRUE(waitFor([&] {
            return query({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id #") !=
                       std::string::npos &&
                   (panel.empty() ||
                    query({"/usr/bin/xprop", "-root", "_NET_CLIENT_LIST"}).find(panel) != std::string::npos);
        })) << "the window manager never came up (or never took in the tray host's panel "
            << panel << ")";
        ASSERT_TRUE(m_sessionBus->IsRunning());
        m_bus = m_sessionBus->Address().utf8_string();
        // The desktop's accessibility bus, named to the walk and the program outright: the
        // display's published address can also be one that this test process's own bridge
        // started on the wrapper's bus, and a web view hands the address it finds on to
        // its web process, whose page would then go where the walk cannot hear it.
        ChildProgram ask({"/usr/bin/dbus-send", "--bus=" + m_bus, "--print-reply=literal", "--dest=org.a11y.Bus",
                          "/org/a11y/bus", "org.a11y.Bus.GetAddress"});
        ASSERT_TRUE(ask.started);
        ASSERT_EQ(ask.Wait(60000), 0) << ask.Output();
        m_accessibilityBus = ask.Output();
        m_accessibilityBus.erase(0, m_accessibilityBus.find_first_not_of(" \t\n"));
        m_accessibilityBus.erase(m_accessibilityBus.find_last_not_of(" \t\n") + 1);
        ASSERT_EQ(m_accessibilityBus.rfind("unix:", 0), 0u) << ask.Output();
    }

    // A program on the test's display and session bus (the child environment keeps neither).
    std::unique_ptr<ChildProgram> OnDesktop(std::vector<wxString> arguments)
    {
        arguments.insert(arguments.begin(),
                         {"/usr/bin/env", "DISPLAY=" + m_display, "DBUS_SESSION_BUS_ADDRESS=" + m_bus,
                          "AT_SPI_BUS_ADDRESS=" + m_accessibilityBus});
        return std::make_unique<ChildProgram>(arguments);
    }

    void Screenshot(const std::string& name)
    {
        if (const char* folder = std::getenv("ZARNU_SCREENSHOT_DIR"))
            wxExecute(wxString::Format("import -display %s -window root %s/%s-%s.png", m_display, folder, name,
                                       GetParam()->caseName),
                      wxEXEC_SYNC | wxEXEC_NODISABLE);
    }

    // Starts the desktop, the walker and then the program on it, and waits for the walk,
    // which must go through every step.
    void WalkTheProgram(const Json::Value& walk, std::unique_ptr<ChildProgram>& program)
    {
        if (!m_xvfb) {
            ASSERT_NO_FATAL_FAILURE(StartDesktop());
        }
        const wxString steps = Root() + "/walk-steps.json", report = Root() + "/walk-report.json",
                       pidFile = Root() + "/walk-pid";
        ASSERT_TRUE(zarnu::test::WriteTextFile(steps, Json::writeString(Json::StreamWriterBuilder(), walk)));
        // An earlier walk's program is not this one.
        ASSERT_TRUE(!wxFileName::FileExists(pidFile) || wxRemoveFile(pidFile));
        // The walk listens before the program starts: its very first focus is seen.
        auto walker = OnDesktop({"/usr/bin/python3", ZARNU_KEYBOARD_WALK_SCRIPT, pidFile, steps, report});
        ASSERT_TRUE(walker->started);
        ASSERT_TRUE(walker->WaitForOutput("listening\n")) << walker->Output();
        program = OnDesktop({m_programDir + "/Zarnu Software Manager"});
        ASSERT_TRUE(program->started);
        ASSERT_TRUE(zarnu::test::WriteTextFile(pidFile, std::to_string(program->Pid())));

        const int walked = walker->Wait(kWalkLimitMs);
        Screenshot("keyboard-walk-end");
        ASSERT_EQ(walked, 0) << walker->Output();
        Json::Value result;
        std::string errors;
        std::istringstream text(ReadFile(report));
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), text, &result, &errors)) << errors;
        ASSERT_TRUE(result["ok"].asBool()) << "step " << result["failed"] << ": " << result["why"].asString() << "\n"
                                           << result.toStyledString() << ProgramLog();
    }

    std::unique_ptr<zarnu::test::ReleaseService> m_service;
    std::unique_ptr<zarnu::test::CloudConnector> m_connector;
    std::string m_bus, m_display, m_accessibilityBus;
    wxString m_programDir;
    std::unique_ptr<ChildProgram> m_xvfb, m_windowManager, m_tray;
    std::unique_ptr<zarnu::test::PrivateSessionBus> m_sessionBus;
};

}  // namespace

TEST_P(KeyboardWalkTest, FromAFreshStartThroughTheLicenceInstallRemoveAndExitWithKeysAlone)
{
    // The Language Pack's first download stalls, long enough to be paused; its resumption is
    // served at once.
    ASSERT_TRUE(m_service->SetRule(
        "/pkg/LanguagePack/LanguagePack.exe",
        zarnu::test::Object({{"method", "GET"}, {"stall_after", 100}, {"stall_ms", 600000}, {"times", 1}})));
    std::unique_ptr<ChildProgram> program;
    ASSERT_NO_FATAL_FAILURE(WalkTheProgram(Walk(*GetParam()), program));

    // What the keys did: the program ended for the restart the Print Driver needs; it, the
    // Cloud Print Hub and the Language Pack are installed, the Hot Folder Tool was installed
    // and removed again.
    ASSERT_EQ(program->Wait(120000), 0) << program->Output();
    EXPECT_EQ(platform::ReadJournal("reboot").size(), 1u);
    EXPECT_NE(RegText(kPackageKeys + "PrintDriver", "version"), "<missing>");
    EXPECT_NE(RegText(kPackageKeys + "LanguagePack", "version"), "<missing>");
    EXPECT_NE(RegText(kPackageKeys + "CloudPrintHub", "version"), "<missing>");
    EXPECT_EQ(RegText(kPackageKeys + "HotFolderTool", "version"), "<missing>");

    // Started again after the restart, and ended from the tray's menu, cleanly.
    ASSERT_NO_FATAL_FAILURE(WalkTheProgram(ExitWalk(*GetParam()), program));
    EXPECT_EQ(program->Wait(120000), 0) << program->Output();
    const std::string log = ProgramLog();
    EXPECT_NE(log.find("Zarnu Software Manager is exited"), std::string::npos) << log;
    EXPECT_EQ(platform::ReadJournal("reboot").size(), 1u) << "the exit restarted nothing";
}

TEST_P(KeyboardWalkTest, TheOfferOfTheManagersOwnUpdateWithKeysAlone)
{
    // The release content with the build's newer manager in front of the demo's products,
    // and this build registered as the installed manager: the manager offers its update.
    const wxString content = Root() + "/content";
    wxArrayString output;
    ASSERT_EQ(wxExecute(wxString::Format("cp -a %s/demo/release/. %s/", zarnu::test::SourceDir(), content), output,
                        wxEXEC_SYNC | wxEXEC_NODISABLE),
              0);
    ASSERT_TRUE(wxRemoveFile(content + "/ProductMaster.xml"));  // the build's template stands in for it
    ASSERT_EQ(wxExecute(wxString::Format("cp -a %s/demo-release/. %s/", StageDir(), content), output,
                        wxEXEC_SYNC | wxEXEC_NODISABLE),
              0);
    m_service.reset();
    ASSERT_NO_FATAL_FAILURE(zarnu::test::StartReleaseService(m_service, content));
    platform::RegKey manager(GetHKLMRegistryPath(wxS("Brennholt\\Zarnu Software Manager")));
    ASSERT_TRUE(manager.Create(true));
    ASSERT_TRUE(manager.SetValue(wxS("version"), GetProductVersion()));
    ASSERT_TRUE(manager.SetValue(wxS("InstallPath"), m_programDir));

    std::unique_ptr<ChildProgram> program;
    ASSERT_NO_FATAL_FAILURE(WalkTheProgram(OfferWalk(*GetParam()), program));

    // Declined: the manager's package was never asked for, and the manager still runs.
    EXPECT_TRUE(m_service->Requests("/pkg/ZarnuSoftwareManager/Zarnu Software Manager.exe").empty());
    EXPECT_TRUE(program->IsRunning());
}

TEST_P(KeyboardWalkTest, TabGoesRoundTheCheckingScreenAndTheMenuKeyOpensTheTrayMenu)
{
    // The catalogue does not come: the first check goes on for as long as the walk.
    ASSERT_TRUE(m_service->SetRule("/ProductMaster.xml", zarnu::test::Object({{"delay_ms", 600000}})));
    std::unique_ptr<ChildProgram> program;
    ASSERT_NO_FATAL_FAILURE(WalkTheProgram(CheckingWalk(*GetParam()), program));
    EXPECT_TRUE(program->IsRunning());
}

TEST_P(KeyboardWalkTest, EachPageEnteredFromEitherSideHearsItsFirstOrLastControl)
{
    // A desktop without a browser, for "Learn more" on the way.
    zarnu::test::RemoveDesktopBrowser(Root());
    std::unique_ptr<ChildProgram> program;
    ASSERT_NO_FATAL_FAILURE(WalkTheProgram(PageEntryWalk(*GetParam()), program));
    EXPECT_TRUE(program->IsRunning());
    EXPECT_TRUE(zarnu::test::BrowserOpened().empty()) << "the desktop's browser was reached";
    EXPECT_TRUE(m_service->Requests("/pkg/CloudPrintHub/CloudPrintHub.exe").empty()) << "nothing was downloaded";
}

TEST_P(KeyboardWalkTest, TheWindowBroughtBackOverAPendingRestartIsHeardWithItsCard)
{
    // The licence the demo release offers (2025.1) was agreed to before; a restart waits from
    // an earlier installation.
    ASSERT_TRUE(RecordLicenseAcceptance(LicenseVersionToRecord(LICENSE_FROM_CATALOGUE, wxS("2025.1"))));
    platform::RegKey runOnce(wxS("HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce"));
    ASSERT_TRUE(runOnce.Create(true));
    ASSERT_TRUE(runOnce.SetValue(wxS("VUNTReboot"), wxS("1")));
    // The Hot Folder Tool installed at the version offered: its row is in the Installed section.
    platform::RegKey hotFolderTool(kPackageKeys + "HotFolderTool");
    ASSERT_TRUE(hotFolderTool.Create(true));
    ASSERT_TRUE(hotFolderTool.SetValue(wxS("short_name"), wxS("HFT")));
    ASSERT_TRUE(hotFolderTool.SetValue(wxS("version"), wxS("2.0")));
    std::unique_ptr<ChildProgram> program;
    ASSERT_NO_FATAL_FAILURE(
        WalkTheProgram(BroughtBackWalk(*GetParam(), m_programDir + "/Zarnu Software Manager"), program));
    EXPECT_TRUE(program->IsRunning());
    EXPECT_TRUE(platform::ReadJournal("reboot").empty()) << "nothing restarted";
    EXPECT_TRUE(m_service->Requests("/pkg/PrintDriver/PrintDriver.exe").empty()) << "nothing was downloaded";
    EXPECT_NE(ProgramLog().find("while the warning \"" + std::string(GetParam()->restartRequired) + "\" waits; told"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Languages, KeyboardWalkTest, ::testing::Values(&kEnglish, &kGerman),
                         [](const ::testing::TestParamInfo<const Texts*>& info) { return info.param->caseName; });
