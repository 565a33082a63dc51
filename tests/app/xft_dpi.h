#pragma once
// Sets Xft.dpi in the test display's resource database for the life of the object, then puts
// the old resources back. Made before the toolkit starts: it reads the database once.
#include <string>

#include "support/test_support.h"

namespace apptest {

class ScopedXftDpi {
  public:
    explicit ScopedXftDpi(int dpi) {
        old_ = testsupport::run_command({"xrdb", "-query"}).output;
        testsupport::write_file(dir_ / "dpi", "Xft.dpi: " + std::to_string(dpi) + "\n");
        testsupport::run_command({"xrdb", "-nocpp", "-merge", (dir_ / "dpi").string()});
    }
    ~ScopedXftDpi() {
        if (old_.empty()) {
            testsupport::run_command({"xrdb", "-remove"});
        } else {
            testsupport::write_file(dir_ / "old", old_);
            testsupport::run_command({"xrdb", "-nocpp", "-load", (dir_ / "old").string()});
        }
    }
    ScopedXftDpi(const ScopedXftDpi&) = delete;
    ScopedXftDpi& operator=(const ScopedXftDpi&) = delete;

  private:
    testsupport::TempDir dir_;
    std::string old_;
};

}  // namespace apptest
