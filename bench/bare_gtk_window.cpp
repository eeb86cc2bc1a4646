// The floor of first_frame_bench: a bare GTK 4 program that shows a window of
// the given size whose content is one widget filling it with white (as the
// root view's background is), and prints "presented" once its first frame
// has been painted. Runs until it is stopped (SIGTERM).
//
//   bare_gtk_window WIDTH HEIGHT
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

struct _BareFill {
  GtkWidget parent_instance;
};
G_DECLARE_FINAL_TYPE(BareFill, bare_fill, BARE, FILL, GtkWidget)
G_DEFINE_TYPE(BareFill, bare_fill, GTK_TYPE_WIDGET)

static void bare_fill_snapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  const GdkRGBA white = {1, 1, 1, 1};
  graphene_rect_t bounds;
  graphene_rect_init(&bounds, 0, 0, static_cast<float>(gtk_widget_get_width(widget)),
                     static_cast<float>(gtk_widget_get_height(widget)));
  gtk_snapshot_append_color(snapshot, &white, &bounds);
}

static void bare_fill_class_init(BareFillClass* klass) { GTK_WIDGET_CLASS(klass)->snapshot = bare_fill_snapshot; }
static void bare_fill_init(BareFill*) {}

int main(int argc, char** argv) {
  const int width = argc > 2 ? std::atoi(argv[1]) : 390;
  const int height = argc > 2 ? std::atoi(argv[2]) : 844;
  if (!gtk_init_check()) {
    std::fprintf(stderr, "bare_gtk_window: no display\n");
    return 1;
  }
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(g_object_new(bare_fill_get_type(), nullptr)));
  gtk_window_present(GTK_WINDOW(window));
  GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
  g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* frameClock, gpointer) {
                     std::puts("presented");
                     std::fflush(stdout);
                     g_signal_handlers_disconnect_matched(frameClock, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                                          nullptr);
                   }),
                   nullptr);
  for (;;) g_main_context_iteration(nullptr, TRUE);
}
