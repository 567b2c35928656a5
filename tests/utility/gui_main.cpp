// Dialog tests run with a QApplication on the offscreen platform and a
// message sink that records every box.
#include <gtest/gtest.h>

#include <QApplication>

#include "gui_helpers.h"
#include "own_names.h"

namespace talvik::orvella::testing {

RecordingSink& messages() {
  static RecordingSink* sink = [] {
    auto owned = std::make_unique<RecordingSink>();
    RecordingSink* raw = owned.get();
    talvik::install_message_sink(std::move(owned));
    return raw;
  }();
  return *sink;
}

}  // namespace talvik::orvella::testing

int main(int argc, char** argv) {
  talvik::orvella::testing::use_own_names();
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  talvik::orvella::testing::messages();
  return RUN_ALL_TESTS();
}
