// The seven compiled-in context profiles: the fallback for every window, then Slack, Notion,
// browsers on chat-assistant, mail and document pages, WhatsApp, Conductor and Linear.
#include "AutoCompleteCore/context/AppContextProfile.h"

#include <initializer_list>

namespace qb::core {

namespace {

QStringList list(std::initializer_list<const char*> items)
{
    QStringList out;
    for (const char* s : items)
        out << QString::fromUtf8(s);
    return out;
}

struct Differences {
    const char* id;
    const char* displayName;
    std::optional<std::int64_t> minNodeDepth;
    bool stripChatNoise;
    bool chatChannel;
    std::optional<std::int64_t> maxWindowContextChars;
};

AppContextProfile make(const Differences& d, QStringList bundleIDs, QStringList appNames, QStringList keywords,
                       QStringList includeRoles, QStringList excludeRoles, QStringList chrome, QStringList regexes)
{
    AppContextProfile p;
    p.id = QString::fromUtf8(d.id);
    p.displayName = QString::fromUtf8(d.displayName);
    p.version = 1;
    p.bundleIDs = std::move(bundleIDs);
    p.appNames = std::move(appNames);
    p.windowTitleKeywords = std::move(keywords);
    p.selectors = ProfileSelectors{std::move(includeRoles), std::move(excludeRoles), d.minNodeDepth, std::nullopt};
    p.filters = ProfileFilters{std::move(chrome), std::move(regexes), 2};
    p.normalizers = ProfileNormalizers{true, 2, true, true, d.stripChatNoise};
    p.relevance = ProfileRelevance{d.chatChannel ? std::optional(WindowTitleMode::chatChannel) : std::nullopt, d.chatChannel,
                                   d.chatChannel};
    p.promptHints = ProfilePromptHints{d.maxWindowContextChars};
    return p;
}

std::vector<AppContextProfile> buildAll()
{
    std::vector<AppContextProfile> out;
    out.push_back(make(
        {"default", "Default", std::nullopt, false, false, std::nullopt}, {}, {}, {},
        list({"AXStaticText", "AXTextField", "AXTextArea", "AXHeading", "AXCell", "AXLink", "AXWebArea"}),
        list({"AXGroup", "AXList", "AXMenuBar", "AXMenu", "AXScrollBar", "AXImage"}),
        list({"Close", "Minimize", "Zoom", "close", "minimize", "zoom", "OK", "Cancel", "Done", "Apply", "Save", "Delete", "Back",
              "Forward", "Refresh", "Stop", "Home", "Copy", "Paste", "Cut", "Undo", "Redo", "Search", "Find", "Replace"}),
        list({R"(^(?:Today|Yesterday|Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday|(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)\w*\s+\d{1,2}(?:st|nd|rd|th)?)\s*(?:at\s+)?\d{1,2}:\d{2}(?::\d{2})?\s*(?:AM|PM|am|pm)?\.?$)",
              R"((?:Shift|Ctrl|Control|Alt|Option|Cmd|Command|⌘|⌥|⇧|⌃)\s*[\+\-]?\s*(?:Return|Enter|Tab|Space|Delete|Backspace|Escape|Esc|[A-Z]\b))",
              R"(^(?:Message\s+[#@]|Type a message|Jot something down|Write a (?:message|reply)|Send a message|Add a comment))",
              R"(^\d+\s+(?:repl(?:y|ies)|members?|(?:new\s)?messages?|results?|files?|pins?|bookmarks?|reactions?|views?|unread)$)",
              R"((?:Processing uploaded file|Uploading|Downloading|Loading|Connecting|Reconnecting|Sending))",
              R"([A-F0-9]{8}-[A-F0-9]{4}-[A-F0-9]{4}-[A-F0-9]{4}-[A-F0-9]{12})",
              R"(^Download\s+.+$)",
              R"(^(?:Explorer Section|Workspace):\s.+$)",
              R"(^(?:No Problems|Live Share|Notifications|Reload Window|Cursor Tab)$)",
              R"(^[0-9:.,/\- ]+$)"})));
    out.push_back(make(
        {"slack-default", "Slack", 21, true, true, 3000}, list({"com.tinyspeck.slackmacgap"}), list({"Slack"}), {},
        list({"AXStaticText", "AXGroup", "AXList", "AXTextArea", "AXWebArea", "AXLink"}),
        list({"AXScrollBar", "AXMenuBar", "AXMenu", "AXImage", "AXProgressIndicator", "AXBusyIndicator"}),
        list({"DMs", "Activity", "Files", "Later", "More", "Admin", "Unreads", "Threads", "Huddles", "Drafts & sent",
              "Message actions", "Reactions", "composer", "Reply in thread", "Start a thread", "View thread",
              "Start of unread messages."}),
        list({R"(^\d{1,2}:\d{2}\s?(?:AM|PM|am|pm)?$)",
              R"(^(?:Today|Yesterday).*\d{1,2}:\d{2})",
              R"(^(?:Shift|Ctrl|Control|Alt|Option|Cmd|Command).*(?:Return|Enter))",
              R"(^\d+\s+(?:repl(?:y|ies)|members?|messages?|reactions?)$)",
              R"(^(?:Canvas|List|Folder)$)",
              R"(^Conversation with .+$)",
              R"(^.+\(direct message, away\)$)",
              R"(^(?i)(?:img|image|photo)[-_]?\d{3,}.*$)",
              R"(^(?:Today|Yesterday)\s+Press enter to select a date to jump to\.$)",
              R"(^(?:Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday),\s+[A-Za-z]+\s+\d{1,2}(?:st|nd|rd|th)?\s+Press enter to select a date to jump to\.$)",
              R"(^(?:Jan(?:uary)?|Feb(?:ruary)?|Mar(?:ch)?|Apr(?:il)?|May|Jun(?:e)?|Jul(?:y)?|Aug(?:ust)?|Sep(?:t(?:ember)?)?|Oct(?:ober)?|Nov(?:ember)?|Dec(?:ember)?)\s+\d{1,2}(?:st|nd|rd|th)?,\s+\d{4}\s+Press enter to select a date to jump to\.$)",
              R"(^Start of unread messages\.?$)",
              R"((?i)^toggle .+ image$)",
              R"(^\(\d+\s?(?:kB|KB|MB|GB)\)$)",
              R"(^[^:\n]{1,40}: .+\.\s\d{1,2}:\d{2}\s(?:AM|PM)\.(?:\s.+)?$)",
              R"(^[^:\n]{1,40}:\s.+[!?]\s\d{1,2}:\d{2}\s(?:AM|PM)\.(?:\s.+)?$)",
              R"(^[^:\n]{1,40}:\s.+\s\d{1,2}:\d{2}\s(?:AM|PM)\.(?:\s.+)?$)"})));
    out.push_back(make(
        {"notion-default", "Notion", 14, false, false, 3000}, list({"notion.id"}), list({"Notion"}), {},
        list({"AXStaticText", "AXGroup", "AXTextArea", "AXWebArea", "AXHeading", "AXLink"}),
        list({"AXScrollBar", "AXMenuBar", "AXMenu", "AXImage", "AXButton"}),
        list({"Search", "Settings", "Templates", "Trash", "Updates", "Share", "Ask AI", "Add comment"}),
        list({R"(^\d{1,2}:\d{2}\s?(?:AM|PM|am|pm)?$)",
              R"(^\d+\s+(?:comments?|reactions?|members?)$)",
              R"(^(?:New page|Add a page|Favorite|Private|Teamspace)$)"})));
    out.push_back(make(
        {"browser-communication", "Browser Communication Surfaces", 10, false, false, 3000},
        list({"com.google.Chrome", "company.thebrowser.Browser", "com.brave.Browser", "com.microsoft.edgemac",
              "com.vivaldi.Vivaldi", "org.chromium.Chromium", "com.operasoftware.Opera", "com.apple.Safari"}),
        list({"Google Chrome", "Arc", "Brave", "Microsoft Edge", "Vivaldi", "Chromium", "Opera", "Safari"}),
        list({"chatgpt", "claude", "gemini", "perplexity", "copilot", "grok", "poe", "gmail", "inbox", "google docs",
              "docs.google", "notion"}),
        list({"AXStaticText", "AXTextArea", "AXWebArea", "AXHeading", "AXLink"}),
        list({"AXScrollBar", "AXMenuBar", "AXMenu", "AXImage", "AXButton"}),
        list({"Search", "Settings", "Help", "Share", "More", "Compose", "Inbox", "Sent", "Drafts", "Spam", "Trash"}),
        list({R"(^\d{1,2}:\d{2}\s?(?:AM|PM|am|pm)?$)",
              R"(^\d+\s+(?:comments?|replies?|messages?|reactions?)$)",
              R"(^(?:Skip to content|Open side panel|Keyboard shortcuts)$)"})));
    out.push_back(make(
        {"whatsapp-default", "WhatsApp", std::nullopt, true, false, 3000}, list({"net.whatsapp.WhatsApp"}),
        list({"WhatsApp"}), {}, {},
        list({"AXScrollBar", "AXMenuBar", "AXMenu", "AXImage", "AXButton", "AXPopUpButton", "AXProgressIndicator",
              "AXBusyIndicator", "AXGroup", "AXList"}),
        list({"WhatsApp", "Chats", "Search", "Status", "Communities", "Channels", "Calls", "Call", "Settings", "Archived",
              "Starred", "Starred messages", "New chat", "New group", "Voice call", "Video call", "Compose message",
              "Your message", "end-to-end encrypted", "Your personal messages are end-to-end encrypted", "Photo", "Video",
              "GIF", "Sticker", "Document", "Contact", "Voice message", "Link", "Open in new window", "online", "typing…"}),
        list({R"(^\d{1,2}:\d{2}\s?(?:AM|PM|am|pm)?$)",
              R"(^(?:Today|Yesterday|Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday)$)",
              R"(^last seen.*$)",
              R"(^typing…?$)",
              R"(^\d+\s+(?:new\s+)?messages?$)",
              R"(^\d+\s+unread(?:\s+messages?)?$)",
              R"(^(?:your (?:personal )?messages are )?end-to-end encrypted\.?$)",
              R"(^WhatsApp for Mac$)"})));
    out.push_back(make(
        {"conductor-default", "Conductor", std::nullopt, true, false, 3000}, list({"com.conductor.app"}),
        list({"Conductor"}), {}, {},
        list({"AXScrollBar", "AXMenuBar", "AXMenu", "AXImage", "AXButton", "AXPopUpButton", "AXProgressIndicator",
              "AXBusyIndicator"}),
        list({"Copy final message", "Show message actions", "Copy message", "Table of contents", "Show folder hierarchy", "Copy",
              "Diff", "Code", "Edit", "Retry", "Stop", "Send", "Share", "Fast", "Ultracode", "Plan", "Ask", "Agent", "Create PR",
              "All files", "Changes", "Checks", "Review", "Conversation", "Commit", "Merge", "Push", "Pull", "Branch",
              "Hide terminal panel", "Show terminal panel", "New terminal", "Terminal input", "Terminal", "Console", "Problems",
              "Output", "Source Control", "Explorer", "New workspace", "Workspaces", "Archive", "Files", "Search", "Settings",
              "Run", "Dashboard", "History", "Projects", "composer", "to focus", "Cursor icon", "Filter and display",
              "Add repository", "Tauri + React + Typescript"}),
        list({R"(^[\w.+@-]+\.(?:swift|ts|tsx|js|jsx|mjs|cjs|py|go|rs|rb|java|kt|c|cc|cpp|h|hpp|m|mm|cs|php|swiftinterface|json|md|markdown|html|htm|css|scss|sass|less|sh|bash|zsh|fish|yml|yaml|toml|lock|xml|plist|txt|sql|graphql|proto)(?:\s+[+\-]\d+){0,2}$)",
              R"(^[+\-]\d+(?:\s+[+\-]\d+)?$)",
              R"(^[\w./@+-]+/$)",
              R"(^\d+\s*m(?:,?\s*\d+\s*s)?$)",
              R"(^\d+\s*s$)",
              R"(^(?:Changes|Checks|Comments|Commits|Files changed)\s+\d+$)",
              R"(^(?:Opus|Sonnet|Haiku)\s+\d+(?:\.\d+)?(?:\s+\d+M)?$)",
              R"(^Terminal\s+\d+$)",
              R"(^Resource usage:.*$)"})));
    out.push_back(make(
        {"linear-default", "Linear", std::nullopt, true, false, 3000}, list({"com.linear"}), list({"Linear"}), {}, {},
        list({"AXButton", "AXComboBox", "AXCheckBox", "AXLink", "AXGroup", "AXScrollBar", "AXMenuBar", "AXMenu", "AXImage",
              "AXProgressIndicator", "AXBusyIndicator"}),
        list({"Skip to content", "Inbox", "My issues", "Reviews", "Drafts", "Workspace", "Projects", "Views", "Your teams",
              "Issues", "Cycles", "All issues", "Team overview", "New issue", "Quick suggestions", "Properties", "Set priority",
              "Assign", "Labels", "Project", "Add to project", "Issue created", "created the issue", "changed title to",
              "Backlog", "Todo", "In Progress", "Done", "Canceled", "On Hold", "Active", "In Review", "Duplicate"}),
        list({R"(^[A-Z]{2,5}-\d+$)",
              R"(^just now$)",
              R"(^\d+\s*(?:s|sec|secs|seconds?|m|min|mins|minutes?|h|hr|hrs|hours?|d|days?|w|wks?|weeks?|mo|months?|y|yrs?|years?)\s+ago$)",
              R"(^(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun)\s+(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)[a-z]*\s+\d{1,2},)",
              R"(^\d+\s+(?:unread notifications?|drafts?|repl(?:y|ies)|comments?|members?)$)",
              R"(^#\d+$)",
              R"(^(?:Urgent|High|Medium|Low|No)\s+Priority$)"})));
    return out;
}

} // namespace

const std::vector<AppContextProfile>& AppContextProfile::builtInProfiles()
{
    static const std::vector<AppContextProfile> all = buildAll();
    return all;
}

const AppContextProfile& AppContextProfile::defaultProfile()
{
    return builtInProfiles().front();
}

} // namespace qb::core
