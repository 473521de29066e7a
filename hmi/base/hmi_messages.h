// The HMI window messages: the kMsgCommand ids and the private message
// numbers of the main window. Modules of the HMI, its worker threads and the
// other programs of the panel reach the main window through them; every
// sender and every handler uses these names.
//
// Conventions: wParam and lParam are 32-bit values; an address in a
// parameter is valid only while a sent message is handled, unless the
// handler frees the block (noted below). Texts are UTF-16.
#pragma once

#include <cstdint>

namespace hmi {

// ---------------------------------------------------------------------------
// Commands (kMsgCommand, the id in the low word of wParam).
inline constexpr uint32_t kCmdClose = 95;               // close the HMI (as the close message)
inline constexpr uint32_t kCmdAboutBox = 102;           // show the About box
inline constexpr uint32_t kCmdStartup = 104;            // the start-up command
inline constexpr uint32_t kCmdTagStatus = 108;          // tag status dialog
inline constexpr uint32_t kCmdDriverLog = 111;          // driver log settings dialog
inline constexpr uint32_t kCmdLogin = 114;              // log-in dialog
inline constexpr uint32_t kCmdLogout = 115;             // log-out
inline constexpr uint32_t kCmdToggleScripts = 138;      // start or stop the script engine
inline constexpr uint32_t kCmdScriptDebugger = 139;     // open the script debugger
inline constexpr uint32_t kCmdCloseScriptDebugger = 150;
inline constexpr uint32_t kCmdCloseAboutBox = 151;      // also the splash window
inline constexpr uint32_t kCmdPauseTick = 153;          // pause the tick work for one tick (before message boxes)
inline constexpr uint32_t kCmdReloadTestPanel = 170;
inline constexpr uint32_t kCmdUserListEditor = 171;
inline constexpr uint32_t kCmdPanelList = 1075;
inline constexpr uint32_t kCmdLibraryMenuFirst = 3000;  // menu entries of the script-function libraries
inline constexpr uint32_t kCmdLibraryMenuLast = 3999;
inline constexpr uint32_t kCmdCloseMenu = 32774;        // close the HMI (pop-up menu)
inline constexpr uint32_t kCmdPostShutdown = 32775;     // posts the close request WMR_SHUTDOWN

// ---------------------------------------------------------------------------
// Private messages. "block" marks a parameter that the handler frees.
inline constexpr uint32_t WMR_SHUTDOWN = 0x465;           // ask-on-close / close permitted
inline constexpr uint32_t WMR_WRITETAG = 0x470;           // from-operator flag / tag write record (block)
inline constexpr uint32_t WMR_LOGIN = 0x472;              // — / user name or null
inline constexpr uint32_t WMR_LOGOUT = 0x473;
inline constexpr uint32_t WMR_SCAN = 0x485;
inline constexpr uint32_t WMR_SCRIPTDEBUG = 0x48B;
inline constexpr uint32_t WMR_NEXTENTRYFIELD = 0x48D;     // key (9 Tab, 13 Enter) / screen point (x low, y high)
inline constexpr uint32_t WMR_SETLASTEDIT = 0x48E;        // — / object name
inline constexpr uint32_t WMR_PANELOBJECT = 0x48F;        // — / object name
inline constexpr uint32_t WMR_ACTIVITY = 0x49A;
inline constexpr uint32_t WMR_USEREDIT = 0x4AB;
inline constexpr uint32_t WMR_STARTPANELS = 0x4AC;        // show flag
inline constexpr uint32_t WMR_TRAYICON = 0x4AD;           // icon id / mouse message
inline constexpr uint32_t WMR_ALARMCOUNT = 0x4AE;
inline constexpr uint32_t WMR_ALARMCOPY = 0x4AF;          // count / buffer of alarm records
inline constexpr uint32_t WMR_ALARMQUERY = 0x4B0;         // query record / reply record
inline constexpr uint32_t WMR_ALARMACKREC = 0x4B1;        // alarm record (block when lParam) / free flag
inline constexpr uint32_t WMR_TICK = 0x4B2;
inline constexpr uint32_t WMR_MODALCOUNT = 0x4B3;         // flag
inline constexpr uint32_t WMR_OPENPANEL = 0x7E9;          // position code / panel name (block)
inline constexpr uint32_t WMR_CLOSEPANEL = 0x7EA;         // — / panel name
inline constexpr uint32_t WMR_MINIMIZEPANEL = 0x7EB;      // — / panel name or null
inline constexpr uint32_t WMR_OPENALLPANELS = 0x7EC;
inline constexpr uint32_t WMR_CLOSEALLPANELS = 0x7ED;
inline constexpr uint32_t WMR_RESTOREPANEL = 0x7EE;       // — / panel name
inline constexpr uint32_t WMR_RESTOREALLPANELS = 0x7EF;
inline constexpr uint32_t WMR_HIDEPANEL = 0x7F0;          // — / panel name or null
inline constexpr uint32_t WMR_SHOWPANEL = 0x7F1;          // — / panel name or null
inline constexpr uint32_t WMR_PANELACTIVATED = 0x7F2;     // panel window
inline constexpr uint32_t WMR_SIMULATEKEY = 0x7F3;        // — / key
inline constexpr uint32_t WMR_REGALARMDISPLAY = 0x7F4;    // register flag / display window
inline constexpr uint32_t WMR_PRINTPANEL = 0x7F5;         // — / panel name
inline constexpr uint32_t WMR_ACKCLASS = 0x7F6;           // tag id / record (block)
inline constexpr uint32_t WMR_ACKGROUP = 0x7F7;           // no-comment flag / alarm-group name
inline constexpr uint32_t WMR_RECIPE = 0x7F9;             // — / recipe file name or null
inline constexpr uint32_t WMR_READTAGS = 0x7FA;           // count / read records
inline constexpr uint32_t WMR_READTAGSBYNAME = 0x7FB;     // count / read records, or -1: the shared exchange map
inline constexpr uint32_t WMR_WRITETAGS = 0x7FC;          // count / write records, or -1: the shared exchange map
inline constexpr uint32_t WMR_WRITETAGSBYNAME = 0x7FD;    // count / write records with names
inline constexpr uint32_t WMR_ALARMDISPLAYCMD = 0x7FF;    // command / text
inline constexpr uint32_t WMR_ALARMREMOVE = 0x800;        // alarm list entry / requesting display
inline constexpr uint32_t WMR_ALARMCHANGED = 0x801;       // alarm list entry
inline constexpr uint32_t WMR_DATALOGDB = 0x802;
inline constexpr uint32_t WMR_TRENDCMD = 0x803;           // command / text
inline constexpr uint32_t WMR_REGTREND = 0x804;           // register flag / trend window
inline constexpr uint32_t WMR_ASSIGNINDIRECT = 0x805;     // — / alias id (low 16 bits), target id (high 16 bits)
inline constexpr uint32_t WMR_ALARMGROUPTREE = 0x806;
inline constexpr uint32_t WMR_COPYUSERNAME = 0x807;       // tag index
inline constexpr uint32_t WMR_LOGSWITCH = 0x808;          // on/off / log-group name
inline constexpr uint32_t WMR_ALARMENABLE = 0x809;        // n and value / alarm-group name
inline constexpr uint32_t WMR_ALARMGROUPCOUNT = 0x80A;    // kind / alarm-group name
inline constexpr uint32_t WMR_LOGGROUPNOW = 0x80C;        // flag / log-group name
inline constexpr uint32_t WMR_RUNLIBFUNCTION = 0x80D;     // entry + 1 or 0 / text
inline constexpr uint32_t WMR_FINDLIBRARY = 0x80E;        // — / library name
inline constexpr uint32_t WMR_SAVERECIPE = 0x80F;         // — / two texts or null
inline constexpr uint32_t WMR_TAGCOUNT = 0x810;
inline constexpr uint32_t WMR_READFIRSTTAGS = 0x811;      // capacity / read records
inline constexpr uint32_t WMR_ACKGROUPTEXT = 0x813;       // alarm-group index / comment text
inline constexpr uint32_t WMR_ACKTAGCLASS = 0x815;        // tag id / alarm class
inline constexpr uint32_t WMR_REGLISTBOX = 0x817;         // register flag / control
inline constexpr uint32_t WMR_LISTBOX = 0x818;            // operation / record
inline constexpr uint32_t WMR_PANELCONFIGERRORS = 0x81A;  // — / panel name
inline constexpr uint32_t WMR_ACKTAG = 0x81B;             // tag id
inline constexpr uint32_t WMR_QUEUETAG = 0x81C;           // tag id
inline constexpr uint32_t WMR_NETREQUEST = 0x81E;         // — / request
inline constexpr uint32_t WMR_LOGEVENT = 0x81F;           // value / text
inline constexpr uint32_t WMR_DEVICECMD = 0x821;          // — / device request
inline constexpr uint32_t WMR_PANELWINDOW = 0x822;        // — / panel name
inline constexpr uint32_t WMR_PRINTIDLE = 0x823;
inline constexpr uint32_t WMR_CHANGEBITMAP = 0x824;       // — / record
inline constexpr uint32_t WMR_ALARMGROUPCHANGED = 0x825;  // — / alarm-group index
inline constexpr uint32_t WMR_ENTERVALUE = 0x826;         // — / value-entry record
inline constexpr uint32_t WMR_LANGUAGE = 0x828;           // — / language name
inline constexpr uint32_t WMR_LOGSYSERROR = 0x829;        // value / text
inline constexpr uint32_t WMR_RECIPEOPTION = 0x82E;       // — / value
inline constexpr uint32_t WMR_PANELTEXTCMD = 0x82F;       // — / text
inline constexpr uint32_t WMR_PUBLISHEDCOUNT = 0x830;
inline constexpr uint32_t WMR_READPUBLISHED = 0x831;      // capacity / read records
inline constexpr uint32_t WMR_PANELLIST = 0x833;
inline constexpr uint32_t WMR_HISTORYWRITER = 0x838;
inline constexpr uint32_t WMR_ALARMHISTORYFAIL = 0x842;
inline constexpr uint32_t WMR_DATALOGFAIL = 0x843;        // no-message flag
inline constexpr uint32_t WMR_BEGINRECIPESAVE = 0x847;
inline constexpr uint32_t WMR_ENDRECIPESAVE = 0x848;
inline constexpr uint32_t WMR_REGCONTROL = 0x84C;         // register flag / control window
inline constexpr uint32_t WMR_CONTROLREQUEST = 0x84D;     // request / record
inline constexpr uint32_t WMR_NETMANAGER = 0x84E;         // — / request
inline constexpr uint32_t WMR_LOGEVENTVALUE = 0x84F;      // value / text
inline constexpr uint32_t WMR_WEBREADY = 0x856;
inline constexpr uint32_t WMR_BOXESSUPPRESSED = 0x857;
inline constexpr uint32_t WMR_TRENDSTORE = 0x858;         // index + 1000
inline constexpr uint32_t WMR_ALARMIDS = 0x859;           // count / alarm ids (block)
inline constexpr uint32_t WMR_DRIVERREQUEST = 0x85A;      // 2 / record
inline constexpr uint32_t WMR_COPYTEXT = 0x85B;           // — / two tag ids
inline constexpr uint32_t WMR_WRITETEXT = 0x85C;          // — / record
inline constexpr uint32_t WMR_ADDRESSCHANGED = 0x85D;     // — / IPv4 address, network byte order
inline constexpr uint32_t WMR_HISTTRENDSTORE = 0x85E;     // index + 1000
inline constexpr uint32_t WMR_REGHISTTREND = 0x85F;       // register flag / window
inline constexpr uint32_t WMR_READTAGSSTATUS = 0x860;     // count / read records
inline constexpr uint32_t WMR_READFIRSTSTATUS = 0x861;    // capacity / read records
inline constexpr uint32_t WMR_READNAMESTATUS = 0x862;     // count / read records
inline constexpr uint32_t WMR_HISTTRENDCMD = 0x863;       // command / text
inline constexpr uint32_t WMR_CLOSEPANELDIALOGS = 0x864;  // — / panel name
inline constexpr uint32_t WMR_HISTORIANCSV = 0x866;       // — / record
inline constexpr uint32_t WMR_AUTOLOG = 0x86A;            // count / log-group name
inline constexpr uint32_t WMR_RUNSCRIPT = 0x87E;          // — / script record
inline constexpr uint32_t WMR_RUNSCRIPT2 = 0x87F;         // — / script record
inline constexpr uint32_t WMR_STOPSCRIPT = 0x880;         // — / record
inline constexpr uint32_t WMR_XMLREQUEST = 0x881;         // — / request record
inline constexpr uint32_t WMR_VARIABLESREQUEST = 0x883;   // — / request record
inline constexpr uint32_t WMR_SENDEMAIL = 0x884;          // — / EmailRequest (sent)
inline constexpr uint32_t WMR_GETPROJECTFOLDER = 0x885;   // — / out pointer
inline constexpr uint32_t WMR_RECIPEREC = 0x886;          // — / record
inline constexpr uint32_t WMR_READTAGSEX = 0x887;         // count / extended read records
inline constexpr uint32_t WMR_READNAMESEX = 0x888;
inline constexpr uint32_t WMR_READSTATUSEX = 0x889;
inline constexpr uint32_t WMR_READNAMESTATUSEX = 0x88A;
inline constexpr uint32_t WMR_BRINGTOTOP = 0x88B;         // — / window
inline constexpr uint32_t WMR_PING = 0x88C;               // result 1
inline constexpr uint32_t WMR_PROJECTID = 0x88D;          // — / out pointer
inline constexpr uint32_t WMR_PROJECTFOLDERPATH = 0x88E;  // create flag / in-out path
inline constexpr uint32_t WMR_ROOTFOLDERPATH = 0x88F;     // create flag / in-out path
inline constexpr uint32_t WMR_DRIVERDATA = 0x890;         // value arrays (block)
inline constexpr uint32_t WMR_RESOLVETAG = 0x891;         // — / array-element record
inline constexpr uint32_t WMR_ALARMDISPLAYCMDPOST = 0x892;  // command / text (block)
inline constexpr uint32_t WMR_DRIVERWRITEDONE = 0x893;    // tag id / success flag
inline constexpr uint32_t WMR_TRENDEXCHANGE2 = 0x894;
inline constexpr uint32_t WMR_TRENDEXCHANGE = 0x895;
// Point links of this process (count / array of PointLinkRequest, hmi/alarms/point_links.h). Its own number:
// 0x84D is the ActiveX request's.
inline constexpr uint32_t WMR_POINTLINKS = 0x8B0;
// The request server's copy of the published tags, texts included, made on the GUI thread (— / the
// session's std::vector<BrowseTag>, hmi/requests/request_commands.h; this process only).
inline constexpr uint32_t WMR_COPYPUBLISHED = 0x8B1;

// Private messages that carry only integers in both parameters and answer
// with an integer that is no address: the ones the main window takes from
// other processes (with the close message and the commands).
inline constexpr uint32_t kIntegerOnlyMessages[] = {
    WMR_SHUTDOWN,        WMR_LOGOUT,           WMR_SCAN,           WMR_SCRIPTDEBUG,       WMR_ACTIVITY,
    WMR_USEREDIT,        WMR_STARTPANELS,      WMR_TRAYICON,       WMR_ALARMCOUNT,        WMR_TICK,
    WMR_MODALCOUNT,      WMR_OPENALLPANELS,    WMR_CLOSEALLPANELS, WMR_RESTOREALLPANELS,  WMR_SIMULATEKEY,
    WMR_ASSIGNINDIRECT,  WMR_COPYUSERNAME,     WMR_TAGCOUNT,       WMR_ACKTAGCLASS,       WMR_ACKTAG,
    WMR_QUEUETAG,        WMR_PRINTIDLE,        WMR_ALARMGROUPCHANGED, WMR_RECIPEOPTION,   WMR_PUBLISHEDCOUNT,
    WMR_PANELLIST,       WMR_ALARMHISTORYFAIL, WMR_DATALOGFAIL,    WMR_BEGINRECIPESAVE,   WMR_ENDRECIPESAVE,
    WMR_WEBREADY,        WMR_BOXESSUPPRESSED,  WMR_TRENDSTORE,     WMR_ADDRESSCHANGED,    WMR_HISTTRENDSTORE,
    WMR_PING,            WMR_DRIVERWRITEDONE,  WMR_TRENDEXCHANGE2, WMR_TRENDEXCHANGE,
};

}  // namespace hmi
