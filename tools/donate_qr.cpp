// Writes the donation QR image: a QR code of the "donate_link" address from the text table,
// black on white with the standard four-module quiet zone. Run by the build, so the image can
// never disagree with the address the help window opens.
//
//   castwick_donate_qr OUTPUT.png
#include <qrencode.h>

#include <cstdio>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "settings/lang.h"

namespace {

// Pixels per module: the image is shown at 100 x 100 kit units, up to twice that on dense
// screens, and a sharp module edge survives the smooth resize better from a larger source.
constexpr int kModulePixels = 8;
constexpr int kQuietModules = 4;

struct FreeCode {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    const std::string link = lang::STRINGS.at("donate_link").at("ru");
    std::unique_ptr<QRcode, FreeCode> code(
        QRcode_encodeString(link.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
    if (!code) {
        std::perror("QRcode_encodeString");
        return 1;
    }
    const int modules = code->width;
    const int side = (modules + 2 * kQuietModules) * kModulePixels;
    cv::Mat image(side, side, CV_8UC1, cv::Scalar(255));
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // The lowest bit of each byte is the module's colour (1 = dark).
            if (!(code->data[y * modules + x] & 1)) continue;
            cv::Rect cell((x + kQuietModules) * kModulePixels, (y + kQuietModules) * kModulePixels,
                          kModulePixels, kModulePixels);
            image(cell).setTo(cv::Scalar(0));
        }
    }
    if (!cv::imwrite(argv[1], image)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
