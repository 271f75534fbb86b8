/*
 * Checks decode_icon, which turns encoded image bytes into an Image of a requested square size
 * with four bytes per pixel, and load_default_window_icon. The input PNGs are built in memory with
 * GdkPixbuf, so their colours are known exactly. Pixels are read back through at() and compared
 * channel by channel.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>


#include "shell/platform/icon.h"
#include "shell/platform/posix/icon_decode.h"

using shell::Image;
using shell::platform::decode_icon;

namespace {

// Channels are held as int so tests compare them with plain integer literals.
struct Rgba {
  int r, g, b, a;
};
Rgba at(const Image& image, uint32_t x, uint32_t y) {
  // Rows are packed with no padding, so pixel (x, y) starts at byte (y * width + x) * 4. y is
  // widened to size_t first so the product is not formed in 32 bits. For (4, 20) in a 32-wide
  // image that is byte 2576.
  const auto* p = &image.rgba[(std::size_t(y) * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// A PNG made here: left half opaque red, right half fully transparent.
std::vector<uint8_t> half_red_png(int size, bool with_alpha) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, with_alpha, 8, size, size);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  // Rows may be padded beyond size * channels, so each row is addressed by the rowstride rather
  // than by the width.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      guint8* p = pixels + y * stride + x * channels;
      const bool left = x < size / 2;
      p[0] = left ? 255 : 0;
      p[1] = 0;
      // The right half is blue, so the image without alpha has a known colour there. With alpha it
      // is blue at zero opacity.
      p[2] = left ? 0 : 255;
      if (with_alpha) p[3] = left ? 255 : 0;
    }
  }
  gchar* buffer = nullptr;
  gsize length = 0;
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", nullptr, nullptr));
  std::vector<uint8_t> bytes(buffer, buffer + length);
  // The caller owns the encoded buffer and frees it with g_free once it is copied. The pixbuf
  // reference is dropped after that.
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes;
}

TEST(IconDecode, ScalesToTheAskedSizeAsStraightRgba) {
  const auto image = decode_icon(half_red_png(128, true), 32);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 32u);
  EXPECT_EQ(image->height, 32u);
  ASSERT_EQ(image->rgba.size(), 32u * 32u * 4u);
  // Both sample points sit well away from the colour edge at x = 16, so filtering in the 128-to-32
  // downscale cannot blend them.
  const Rgba left = at(*image, 4, 20), right = at(*image, 28, 3);
  EXPECT_EQ(left.r, 255);
  EXPECT_EQ(left.g, 0);
  EXPECT_EQ(left.b, 0);
  EXPECT_EQ(left.a, 255);
  // On the right only alpha is checked, since the colour under zero alpha need not be kept.
  EXPECT_EQ(right.a, 0);

  // Upscaling from 16 to 48 must succeed too.
  const auto upscaled = decode_icon(half_red_png(16, true), 48);
  ASSERT_TRUE(upscaled.has_value());
  EXPECT_EQ(upscaled->rgba.size(), 48u * 48u * 4u);
}

TEST(IconDecode, AnImageWithoutAlphaBecomesOpaque) {
  const auto image = decode_icon(half_red_png(64, false), 32);
  ASSERT_TRUE(image.has_value());
  // Without an alpha channel the right half is opaque blue, so alpha has to be filled in as 255.
  const Rgba right = at(*image, 28, 3);
  EXPECT_EQ(right.b, 255);
  EXPECT_EQ(right.a, 255);
}

TEST(IconDecode, UnreadableBytesGiveNothing) {
  const auto png = half_red_png(64, true);
  const std::vector<uint8_t> truncated(png.begin(), png.begin() + png.size() / 2);
  // Starts with the PNG signature byte and letters but is not a valid PNG.
  const std::vector<uint8_t> garbage{0x89, 'P', 'N', 'G', 0, 1, 2, 3, 4, 5, 6, 7};
  auto flipped = png;
  flipped[flipped.size() / 2] ^= 0x55;  // inside the image data: a CRC error
  EXPECT_FALSE(decode_icon({}, 32).has_value());
  EXPECT_FALSE(decode_icon(garbage, 32).has_value());
  EXPECT_FALSE(decode_icon(truncated, 32).has_value());
  EXPECT_FALSE(decode_icon(flipped, 32).has_value());
  // A size of zero or below is rejected even for a good image.
  EXPECT_FALSE(decode_icon(png, 0).has_value());
  EXPECT_FALSE(decode_icon(png, -32).has_value());
}

// The icon compiled into the executable: a blue rounded tile with a white
// handset, transparent outside the tile's corners.
TEST(DefaultWindowIcon, IsTheApplicationIconAt32Pixels) {
  const auto icon = shell::platform::load_default_window_icon();
  ASSERT_TRUE(icon.has_value());
  ASSERT_EQ(icon->width, 32u);
  ASSERT_EQ(icon->height, 32u);
  ASSERT_EQ(icon->rgba.size(), 32u * 32u * 4u);
  // The four corner pixels lie outside the rounded tile.
  for (auto [x, y] : {std::pair{0u, 0u}, {31u, 0u}, {0u, 31u}, {31u, 31u}}) {
    EXPECT_EQ(at(*icon, x, y).a, 0) << x << "," << y;
  }
  const Rgba tile = at(*icon, 4, 28);
  EXPECT_EQ(tile.a, 255);
  EXPECT_GT(tile.b, 200);
  EXPECT_GT(tile.b, tile.r + 100);
  const Rgba handset = at(*icon, 10, 18);
  EXPECT_EQ(handset.a, 255);
  // Near white: every channel is above 230.
  EXPECT_GT(std::min({handset.r, handset.g, handset.b}), 230);
}

}  // namespace
