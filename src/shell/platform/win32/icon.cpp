// The application icon read back from the executable's own resources.
#include "shell/platform/icon.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "shell/platform/win32/icon_image.h"

namespace shell::platform {
namespace win32 {
namespace {

constexpr int application_icon_id = 32512;
// Caps each side before the pixel buffer is sized as width × height × 4, so the largest buffer is
// 4096 × 4096 × 4 = 67,108,864 bytes.
constexpr LONG largest_icon_side = 4096;

// Top row first, 4 bytes per pixel in blue, green, red, alpha order.
std::optional<std::vector<uint8_t>> read_bgra(HBITMAP bitmap, LONG width, LONG height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  // A negative height asks GetDIBits for a top-down layout, so the buffer starts with the top row.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return std::nullopt;
  // GetDIBits returns the number of rows it copied; anything short of the full height counts as
  // failure.
  const int lines = GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
  DeleteDC(dc);
  if (lines != height) return std::nullopt;
  return pixels;
}

// GetIconInfo hands the caller its own colour and mask bitmaps; this guard deletes both on every
// return path of image_from_icon.
class IconBitmaps {
 public:
  explicit IconBitmaps(const ICONINFO& info) : info_(info) {}
  ~IconBitmaps() {
    if (info_.hbmColor) DeleteObject(info_.hbmColor);
    if (info_.hbmMask) DeleteObject(info_.hbmMask);
  }
  IconBitmaps(const IconBitmaps&) = delete;
  IconBitmaps& operator=(const IconBitmaps&) = delete;

 private:
  ICONINFO info_;
};

}  // namespace

// For example, 0 or -1 gives 32, and 48 stays 48.
int icon_dimension(int reported) { return reported > 0 ? reported : 32; }

std::optional<Image> image_from_icon(HICON icon) {
  ICONINFO info{};
  if (!icon || !GetIconInfo(icon, &info)) return std::nullopt;
  const IconBitmaps release(info);
  if (!info.hbmColor) return std::nullopt;  // monochrome

  BITMAP colour{};
  if (!GetObjectW(info.hbmColor, sizeof(colour), &colour)) return std::nullopt;
  const LONG width = colour.bmWidth;
  const LONG height = colour.bmHeight < 0 ? -colour.bmHeight : colour.bmHeight;
  if (width <= 0 || height <= 0 || width > largest_icon_side || height > largest_icon_side) return std::nullopt;

  auto pixels = read_bgra(info.hbmColor, width, height);
  if (!pixels) return std::nullopt;

  bool has_alpha = false;
  // An icon whose alpha bytes are all zero carries no alpha of its own, so the mask has to supply
  // it.
  for (size_t i = 3; i < pixels->size(); i += 4) has_alpha = has_alpha || (*pixels)[i] != 0;
  if (!has_alpha) {
    if (!info.hbmMask) return std::nullopt;
    // The mask is the icon's height for colour icons; only its first rows matter.
    const auto mask = read_bgra(info.hbmMask, width, height);
    if (!mask) return std::nullopt;
    for (size_t i = 0; i < pixels->size(); i += 4) {
      // A black mask pixel keeps the colour pixel and becomes fully opaque; any other mask pixel
      // becomes fully transparent.
      const bool mask_clear = (*mask)[i] == 0 && (*mask)[i + 1] == 0 && (*mask)[i + 2] == 0;
      (*pixels)[i + 3] = mask_clear ? 255 : 0;
    }
  }
  // Swaps blue and red in each pixel, turning the BGRA bytes into RGBA.
  for (size_t i = 0; i < pixels->size(); i += 4) std::swap((*pixels)[i], (*pixels)[i + 2]);

  return Image{static_cast<uint32_t>(width), static_cast<uint32_t>(height), std::move(*pixels)};
}

std::optional<Image> load_icon_resource(HMODULE module, int id, int width, int height) {
  auto* icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_ICON, width, height, LR_DEFAULTCOLOR));
  if (!icon) return std::nullopt;
  auto image = image_from_icon(icon);
  // image_from_icon leaves the icon with its caller, so the icon loaded here is destroyed here.
  DestroyIcon(icon);
  return image;
}

}  // namespace win32

std::optional<Image> load_default_window_icon() {
  const int width = win32::icon_dimension(GetSystemMetrics(SM_CXICON));
  const int height = win32::icon_dimension(GetSystemMetrics(SM_CYICON));
  return win32::load_icon_resource(GetModuleHandleW(nullptr), win32::application_icon_id, width, height);
}

}  // namespace shell::platform
