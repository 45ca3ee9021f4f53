#pragma once

#include <gtk/gtk.h>

#include <initializer_list>
#include <string>

// The small widgets the shell's own views are built of, made alike in all of them.
namespace ostrel::ViewParts {

// A label with the style classes, its text at the start of its line.
GtkWidget* label(const std::string& text, std::initializer_list<const char*> styleClasses = {});

// The label with its text centred on its line; returns it.
GtkWidget* centred(GtkWidget* label);

// The label wrapping its text between words, and inside a word only where one is longer than a line;
// returns it.
GtkWidget* wrapped(GtkWidget* label);

// The label wrapped, to the width its view gives it: it asks for no more than a word's width, where a
// wrapping label would ask for its whole text on one line; returns it.
GtkWidget* wrappedToFit(GtkWidget* label);

// The label's text selectable, for the user to copy; returns it.
GtkWidget* selectable(GtkWidget* label);

// A screen reader names the widget by the label.
void labelledBy(GtkWidget* widget, GtkWidget* label);

// The same margin at both sides and the same at top and bottom.
void margins(GtkWidget* widget, int horizontal, int vertical);

// A button with the title that calls action with owner when clicked.
template <class Owner>
GtkWidget* button(const std::string& title, Owner* owner, void (*action)(GtkButton*, Owner*)) {
    GtkWidget* widget = gtk_button_new_with_label(title.c_str());
    g_signal_connect(widget, "clicked", G_CALLBACK(action), owner);
    return widget;
}

} // namespace ostrel::ViewParts
