#pragma once
// The main program's shared ids: window, timer, menu and thread-event ids in one range
// (6001-6070, with gaps), so that an event posted by one module is never mistaken for
// another's. Worker threads report only through events that carry these ids.
//
// 6043 sits in the same range on purpose: it is the fixed package id of the manager's own
// product record, so it must never be used as a window or event id.

enum WEJId {
    ID_ROW_DETAILS_TOGGLE = 6001,        // row: expand/collapse the description
    ID_CANCEL_DOWNLOAD = 6002,           // row -> window: cancel (package id in the extra long)
    ID_PAUSE_DOWNLOAD = 6003,            // row -> window: pause
    ID_RESUME_DOWNLOAD = 6004,           // row -> window: resume
    ID_DOWNLOAD_RETRY_TIMER = 6005,      // window timer: resume interrupted downloads
    ID_TRAY_ANIMATION_TIMER = 6006,      // tray icon animation timer
    ID_LICENSE_TEXT = 6007,              // licence view: link in the text
    ID_LICENSE_AGREE = 6008,             // licence view: agree
    ID_SHOW_MAIN_WINDOW = 6009,          // tray menu: show the window
    ID_EXIT_APPLICATION = 6010,          // tray menu / self-update: exit
    ID_PREF_START_AT_LOGIN = 6011,       // preferences: start at login
    ID_PREF_SHOW_ADDITIONAL = 6013,      // preferences: show additional features
    ID_PREF_SEND_USAGE = 6014,           // preferences: send usage information
    ID_UPDATE_SCHEDULE_TIMER = 6015,     // application: update schedule timer
    ID_CHECK_FOR_UPDATES = 6021,         // window: check-for-updates button
    ID_ROW_ACTION_BUTTON = 6023,         // row: action button
    ID_ROW_CANCEL_BUTTON = 6024,         // row: cancel button
    ID_ROW_PAUSE_RESUME_BUTTON = 6025,   // row: pause/resume button
    ID_REMOVE_QUEUED_OPERATION = 6028,   // row -> window: drop a waiting operation
    ID_DOWNLOAD_PACKAGE = 6029,          // row -> window: download a package
    ID_INSTALL_PACKAGE = 6030,           // install request (PackageEventData)
    ID_UNINSTALL_PACKAGE = 6031,         // uninstall request (PackageEventData)
    ID_TAB_APPS = 6032,                  // tab "apps_list"
    ID_TAB_SETTINGS = 6034,              // tab "settings"
    ID_LICENSE_USAGE_CHECKBOX = 6035,    // licence view: usage check box
    ID_IPC_SIGNAL_RECEIVED = 6038,       // signal file created (1 auto, 2 manual)
    ID_DOWNLOAD_STARTED = 6041,          // download thread: started
    ID_INSTALL_STARTED = 6042,           // installer thread: started
    ID_MANAGER_PACKAGE = 6043,           // package id of the manager's own product (not an event)
    ID_PREF_VERSION_TEXT = 6044,         // preferences: version text
    ID_DOWNLOAD_COMPLETED = 6045,        // download thread: completed (packageId, status, download)
    ID_INSTALL_STATUS = 6046,            // installer thread: status of one package (refusal, its cause)
    ID_WARNING_DIALOG_CHOICE = 6047,     // warning dialog -> owner: chosen label
    ID_WARNING_DIALOG_BUTTON1 = 6048,    // warning dialog: first button
    ID_WARNING_DIALOG_BUTTON2 = 6049,    // warning dialog: second button
    ID_CLOSE_WINDOW_ACCEL = 6050,        // window: Ctrl+W
    ID_EXIT_AND_RESTART = 6051,          // exit and reboot
    ID_DOWNLOAD_PROGRESS = 6052,         // download thread: progress (ProgressEventData, text)
    ID_DOWNLOAD_THREAD_FINISHED = 6053,  // download thread: ended (packageId, status)
    ID_INSTALL_PROGRESS = 6054,          // installer thread: progress (ProgressEventData, text)
    ID_INSTALL_COMPLETED = 6055,         // installer thread: queue done (InstallQueueEventData, error text)
    ID_UPDATE_CHECK_COMPLETED = 6056,    // update-check thread: result
    ID_ROW_INFO_LINK = 6059,             // description panel link
    ID_LICENSE_CANCEL = 6062,            // licence view: cancel
    ID_PREF_LICENSE_LINK = 6063,         // preferences: open-source licence link
    ID_EXIT_WAIT_TIMER = 6064,           // exit: wait for downloads to pause
    ID_TAB_CHANGED = 6065,               // tab bar: new tab id
    ID_TAB_ACCOUNT = 6066,               // tab "user"
    ID_TAB_EXTENSIONS = 6067,            // tab "extensions"
    ID_WEB_SESSION_ENDED = 6068,         // web view: page command URL
    ID_SIGN_IN_REQUIRED = 6069,          // sign-in needed (package id in the int)
    ID_INSTALL_DEPENDENCIES = 6070,      // dependency thread: DependencyState
};

// Package ids of all other products come from GetNextPackageId, which counts up from
// this value (first id 6082), well clear of the range above.
constexpr int kPackageIdCounterStart = 6081;
