/*
 * Builds labels and sets spacing through small functions that return the widget they were given,
 * so calls can be nested around one another. Order matters for alignment: label() starts text at
 * the line's start and centred() later overrides that.
 */
#include "gtk/windows/ViewParts.hpp"

namespace ostrel::ViewParts {

GtkWidget* label(const std::string& text, std::initializer_list<const char*> styleClasses) {
    GtkWidget* widget = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(widget), 0);
    for (const char* styleClass : styleClasses) {
        gtk_widget_add_css_class(widget, styleClass);
    }
    return widget;
}

GtkWidget* centred(GtkWidget* label) {
    gtk_label_set_xalign(GTK_LABEL(label), 0.5);
    return label;
}

GtkWidget* wrapped(GtkWidget* label) {
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    return label;
}

GtkWidget* wrappedToFit(GtkWidget* label) {
    wrapped(label);
    // The natural wrap mode and the one-character limit keep the requested width small. The label
    // must then expand, or it could be left at that narrow width.
    gtk_label_set_natural_wrap_mode(GTK_LABEL(label), GTK_NATURAL_WRAP_WORD);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
    gtk_widget_set_hexpand(label, TRUE);
    return label;
}

GtkWidget* selectable(GtkWidget* label) {
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    return label;
}

void labelledBy(GtkWidget* widget, GtkWidget* label) {
    // The nullptr ends the list of labels, and the -1 ends the list of relations.
    gtk_accessible_update_relation(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_RELATION_LABELLED_BY, label,
                                   nullptr, -1);
}

void margins(GtkWidget* widget, int horizontal, int vertical) {
    gtk_widget_set_margin_start(widget, horizontal);
    gtk_widget_set_margin_end(widget, horizontal);
    gtk_widget_set_margin_top(widget, vertical);
    gtk_widget_set_margin_bottom(widget, vertical);
}

} // namespace ostrel::ViewParts
