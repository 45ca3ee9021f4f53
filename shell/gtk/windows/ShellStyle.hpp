#pragma once

// The shell's own style sheet (shell-style.css, and shell-style-dark.css while the desktop prefers
// dark), compiled into the program as a resource.
namespace ostrel::ShellStyle {

// Main thread, once a display is open. Puts the style sheet on the default display the first time, and
// keeps it following the desktop's light or dark preference; later calls do nothing.
void install();

} // namespace ostrel::ShellStyle
