/*
 * Decodes the PNG icon linked into the executable into a square RGBA Image for the window. The
 * bytes must first pass a completeness check. A GdkPixbufLoader then decodes them, and the result
 * is scaled to the requested size, given an alpha channel if it lacks one, and copied out of the
 * pixbuf's padded rows.
 */
#include "shell/platform/icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

#include "shell/platform/posix/icon_decode.h"

namespace dovra_derez::generated {
extern const unsigned char app_icon_png[];
extern const std::size_t app_icon_png_size;
}  // namespace dovra_derez::generated

namespace shell::platform {
namespace {

// Lets unique_ptr drop a GObject reference, so each loader and pixbuf is released on every return.
struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Ref = std::unique_ptr<T, Unref>;

Ref<GdkPixbuf> load(std::span<const uint8_t> bytes) {
  Ref<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &error);
  g_clear_error(&error);
  // Close in every case: an unclosed loader warns when it is finalised.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), &error);
  g_clear_error(&error);
  // A failed write still reaches the close above, and either failure yields no image.
  if (!written || !closed) return nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  // The loader owns its pixbuf and drops it when the loader goes, so a reference of our own is
  // taken.
  return Ref<GdkPixbuf>(pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr);
}

// gdk-pixbuf hands back a partly blank image for a truncated PNG without any
// error, so insist on the signature and the closing IEND chunk first.
bool is_complete_png(std::span<const uint8_t> bytes) {
  static constexpr uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  static constexpr uint8_t iend[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
  // Bytes shorter than the signature plus the final chunk cannot hold both.
  if (bytes.size() < sizeof signature + sizeof iend) return false;
  // The signature must open the bytes and the final chunk must end them exactly, so bytes trailing
  // after it fail as well.
  return std::equal(std::begin(signature), std::end(signature), bytes.begin()) &&
         std::equal(std::begin(iend), std::end(iend), bytes.end() - sizeof iend);
}

}  // namespace

std::optional<Image> decode_icon(std::span<const uint8_t> bytes, int size) {
  if (size <= 0 || !is_complete_png(bytes)) return std::nullopt;
  Ref<GdkPixbuf> source = load(bytes);
  if (!source) return std::nullopt;

  Ref<GdkPixbuf> scaled(gdk_pixbuf_scale_simple(source.get(), size, size, GDK_INTERP_HYPER));
  if (!scaled) return std::nullopt;
  // The copy below assumes four channels. Without a substitute colour, the added alpha is fully
  // opaque everywhere.
  if (!gdk_pixbuf_get_has_alpha(scaled.get())) {
    scaled.reset(gdk_pixbuf_add_alpha(scaled.get(), FALSE, 0, 0, 0));
    if (!scaled) return std::nullopt;
  }
  // Any other layout would not match the Image's 8-bit RGBA rows.
  if (gdk_pixbuf_get_colorspace(scaled.get()) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(scaled.get()) != 8 || gdk_pixbuf_get_n_channels(scaled.get()) != 4) {
    return std::nullopt;
  }

  Image image;
  image.width = static_cast<uint32_t>(size);
  image.height = static_cast<uint32_t>(size);
  // For size 32 that is 32 * 32 * 4 = 4096 bytes.
  image.rgba.resize(std::size_t(size) * size * 4);
  const guint8* pixels = gdk_pixbuf_read_pixels(scaled.get());
  const int stride = gdk_pixbuf_get_rowstride(scaled.get());
  // A pixbuf row may be padded past size * 4 bytes, so each row is copied on its own from its
  // stride offset.
  for (int row = 0; row < size; ++row) {
    std::memcpy(image.rgba.data() + std::size_t(row) * size * 4, pixels + std::size_t(row) * stride,
                std::size_t(size) * 4);
  }
  return image;
}

std::optional<Image> load_default_window_icon() {
  using namespace dovra_derez::generated;
  return decode_icon({app_icon_png, app_icon_png_size}, kSystemIconSize);
}

}  // namespace shell::platform
