// The baseline of bench/startup.sh: the least a WebKitGTK 4.1 window can be, showing a
// one-line page with WebKit's default settings.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<body style='margin:0;background:#1d2330;color:#f5c76b;font:24px sans-serif'>"
                            "<p style='padding:16px'>The minimal window is ready.</p></body>",
                            nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
