#pragma once

namespace ostrel {

// What to do with an address a web view is asked to load.
enum class NavigationDecision {
    allow,          // load it in the web view
    openExternally, // do not load it; it may be handed to the desktop (browser, mail program)
    deny,           // do not load it
};

} // namespace ostrel
