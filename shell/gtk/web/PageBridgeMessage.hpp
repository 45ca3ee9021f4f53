#pragma once

// What the web process extension sends the view for each value a page posts, shared by both sides.
namespace ostrel::PageBridgeMessage {

inline constexpr char name[] = "ostrel.page-message";
// (the posted value as JSON text, "" when it has no JSON form; whether the posting frame is the main
// frame; the frame's security origin as the engine serializes it, "null" when opaque)
inline constexpr char parametersType[] = "(sbs)";

} // namespace ostrel::PageBridgeMessage
