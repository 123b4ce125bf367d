#include <gtest/gtest.h>
#include <gtk/gtk.h>

// GTK is set up once per process, as the launcher does, on the display run-isolated provides.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "no display: run these tests through run-isolated\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
