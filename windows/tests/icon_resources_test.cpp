// The executable's own resources read back through Win32: application icon,
// version block and manifest, and the icon-to-RGBA conversion.
#include <windows.h>
#include <cwctype>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/platform/icon.h"
#include "shell/platform/win32/icon_image.h"

namespace {

using shell::Image;
namespace win32 = shell::platform::win32;

// Resource id of the application icon group, looked up in this executable's own module.
constexpr int application_icon = 32512;
// Id of a raw data resource holding a byte-for-byte copy of the .ico file, so the expected pixels
// can be decoded without going through Win32 icon loading.
constexpr int icon_file_copy = 101;  // tests/test_resources.rc

// Returns a copy of the bytes of a resource of this executable (nullptr module), or an empty
// vector when no such resource exists; callers check the size before reading any header.
std::vector<uint8_t> resource_bytes(LPCWSTR type, int id) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), type);
  if (!found) return {};
  HGLOBAL loaded = LoadResource(nullptr, found);
  const auto* data = static_cast<const uint8_t*>(LockResource(loaded));
  return {data, data + SizeofResource(nullptr, found)};
}

// Copies sizeof(T) bytes at offset at in host order, which on Windows is little-endian; memcpy
// sidesteps unaligned reads. The caller must keep at + sizeof(T) within bytes.
template <class T>
T read_le(const std::vector<uint8_t>& bytes, size_t at) {
  T value{};
  std::memcpy(&value, bytes.data() + at, sizeof(T));
  return value;
}

// The image of the given size in an .ico file, decoded from the file format
// itself (32-bit BMP entries only), as straight RGBA top row first.
std::optional<Image> decode_ico_entry(const std::vector<uint8_t>& ico, uint32_t size) {
  // The entry count sits at offset 4 of the .ico header; the 16-byte directory entries start at
  // offset 6.
  const auto count = read_le<uint16_t>(ico, 4);
  for (uint16_t i = 0; i < count; ++i) {
    const size_t entry = 6 + 16 * size_t{i};
    // A width byte of 0 stands for 256, so the 256 px entry is found when size is 256.
    const uint32_t width = ico[entry] == 0 ? 256 : ico[entry];
    if (width != size) continue;
    // Offset 12 of a directory entry holds the file offset of that image's data.
    const size_t at = read_le<uint32_t>(ico, entry + 12);
    // Only a 40-byte bitmap header with 32 bits per pixel is decoded; a matching entry in any
    // other form gives nullopt at once instead of trying later entries.
    if (read_le<uint32_t>(ico, at) != 40 || read_le<uint16_t>(ico, at + 14) != 32) return std::nullopt;
    const size_t pixels = at + 40;
    // The 1-bit mask follows the colour pixels, each row padded to 32 bits: a 16 px row needs 2
    // bytes but takes 4, a 48 px row takes 8.
    const size_t mask = pixels + size * size * 4;
    const size_t mask_stride = ((size + 31) / 32) * 4;
    Image out{size, size, std::vector<uint8_t>(size * size * 4)};
    // Records whether any pixel has non-zero alpha; if none does, alpha is rebuilt from the mask
    // below.
    bool has_alpha = false;
    for (uint32_t y = 0; y < size; ++y) {
      const uint32_t from_row = size - 1 - y;  // stored bottom row first
      for (uint32_t x = 0; x < size; ++x) {
        const uint8_t* bgra = &ico[pixels + (size_t{from_row} * size + x) * 4];
        uint8_t* rgba = &out.rgba[(size_t{y} * size + x) * 4];
        rgba[0] = bgra[2];
        rgba[1] = bgra[1];
        rgba[2] = bgra[0];
        rgba[3] = bgra[3];
        has_alpha = has_alpha || bgra[3] != 0;
      }
    }
    // With every alpha zero, a set mask bit makes the pixel transparent (0) and a clear one opaque
    // (255); bits run most significant first, so x = 0 reads bit 7.
    if (!has_alpha) {
      for (uint32_t y = 0; y < size; ++y) {
        for (uint32_t x = 0; x < size; ++x) {
          // Mask rows are stored bottom row first too, hence size - 1 - y.
          const uint8_t bits = ico[mask + size_t{size - 1 - y} * mask_stride + x / 8];
          out.rgba[(size_t{y} * size + x) * 4 + 3] = (bits >> (7 - x % 8)) & 1 ? 0 : 255;
        }
      }
    }
    return out;
  }
  // No entry has the requested width.
  return std::nullopt;
}

// Sizes go into a multiset so a duplicated or missing size fails the comparison; each entry must
// also declare 32 bits per pixel.
TEST(ApplicationIcon, GroupHoldsSixThirtyTwoBitImages) {
  const auto group = resource_bytes(RT_GROUP_ICON, application_icon);
  // Fewer than 6 bytes means there is no group header to read.
  ASSERT_GE(group.size(), 6u) << "no icon group " << application_icon;
  std::multiset<int> sizes;
  for (uint16_t i = 0; i < read_le<uint16_t>(group, 4); ++i) {
    // Group entries take 14 bytes, not the 16 of the .ico file, because they end in a 2-byte
    // resource id instead of a 4-byte file offset.
    const size_t entry = 6 + 14 * size_t{i};
    sizes.insert(group[entry] == 0 ? 256 : group[entry]);
    EXPECT_EQ(read_le<uint16_t>(group, entry + 6), 32) << "bit count of the " << int(group[entry]) << " px image";
  }
  EXPECT_EQ(sizes, (std::multiset<int>{16, 24, 32, 48, 64, 256}));
}

TEST(ApplicationIcon, DefaultWindowIconIsTheIconAtSystemSize) {
  const auto icon = shell::platform::load_default_window_icon();
  ASSERT_TRUE(icon.has_value());
  // The expected side is the system's large icon metric passed through icon_dimension, so a zero
  // or negative metric becomes 32.
  const auto side = static_cast<uint32_t>(win32::icon_dimension(GetSystemMetrics(SM_CXICON)));
  EXPECT_EQ(icon->width, side);
  EXPECT_EQ(icon->height, static_cast<uint32_t>(win32::icon_dimension(GetSystemMetrics(SM_CYICON))));
  ASSERT_EQ(icon->rgba.size(), size_t{icon->width} * icon->height * 4);

  // The window icon must match the hand-decoded .ico entry byte for byte, alpha included.
  const auto expected = decode_ico_entry(resource_bytes(RT_RCDATA, icon_file_copy), side);
  ASSERT_TRUE(expected.has_value()) << "icon.ico has no 32-bit BMP image of " << side << " px";
  EXPECT_EQ(icon->rgba, expected->rgba);
}

// Loads each group size explicitly; an id with no icon (4242) must give nullopt rather than some
// other icon.
TEST(ApplicationIcon, EverySizeOfTheGroupLoads) {
  for (const int side : {16, 24, 32, 48, 64, 256}) {
    const auto icon = win32::load_icon_resource(GetModuleHandleW(nullptr), application_icon, side, side);
    ASSERT_TRUE(icon.has_value()) << side;
    EXPECT_EQ(icon->width, static_cast<uint32_t>(side));
    EXPECT_EQ(icon->height, static_cast<uint32_t>(side));
  }
  EXPECT_FALSE(win32::load_icon_resource(GetModuleHandleW(nullptr), 4242, 32, 32).has_value());
}

// Non-positive metrics map to 32; positive ones pass through unchanged.
TEST(ApplicationIcon, MissingSystemSizeMeansThirtyTwo) {
  EXPECT_EQ(win32::icon_dimension(0), 32);
  EXPECT_EQ(win32::icon_dimension(-1), 32);
  EXPECT_EQ(win32::icon_dimension(48), 48);
}

// An icon made from a 4 x 2 colour bitmap (given top row first, BGRA) and a 1-bit mask.
HICON make_icon(const std::vector<uint8_t>& bgra_top_down, const uint8_t mask_rows[2]) {
  // The negative height makes a top-down DIB, so the rows given top first can be copied in
  // unchanged.
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = 4;
  header.bV5Height = -2;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour =
      CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  // bits points to 4 x 2 x 4 = 32 bytes; the input vector must hold exactly that many.
  std::memcpy(bits, bgra_top_down.data(), bgra_top_down.size());
  // Mask rows are word aligned: one byte of bits, one of padding.
  const uint8_t mask_bits[4] = {mask_rows[0], 0, mask_rows[1], 0};
  // A 4 x 2 bitmap with one plane at one bit per pixel serves as the AND mask.
  HBITMAP mask = CreateBitmap(4, 2, 1, 1, mask_bits);
  // fIcon TRUE with zero hotspot; the two bitmaps are deleted once the icon exists and only the
  // icon is returned, for the caller to destroy.
  ICONINFO info{TRUE, 0, 0, mask, colour};
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(colour);
  DeleteObject(mask);
  return icon;
}

// The pixels with alpha 0 show that zero alpha is kept when other pixels carry alpha; each quad
// must come back with bytes 0 and 2 swapped and rows in the same order.
TEST(IconConversion, KeepsAlphaAndSwapsToRgbaTopRowFirst) {
  const std::vector<uint8_t> bgra = {
      1, 2, 3, 255,   4, 5, 6, 128,    7, 8, 9, 0,       10, 11, 12, 1,      // top row
      13, 14, 15, 64, 16, 17, 18, 255, 19, 20, 21, 200,  22, 23, 24, 0,      // bottom row
  };
  const uint8_t mask[2] = {0x00, 0x00};  // ignored: the colours carry alpha
  HICON icon = make_icon(bgra, mask);
  ASSERT_NE(icon, nullptr);
  const auto image = win32::image_from_icon(icon);
  DestroyIcon(icon);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 4u);
  EXPECT_EQ(image->height, 2u);
  EXPECT_EQ(image->rgba, (std::vector<uint8_t>{
                             3, 2, 1, 255,   6, 5, 4, 128,    9, 8, 7, 0,       12, 11, 10, 1,
                             15, 14, 13, 64, 18, 17, 16, 255, 21, 20, 19, 200,  24, 23, 22, 0,
                         }));
}

TEST(IconConversion, TakesAlphaFromTheMaskWhenNoPixelHasAny) {
  const std::vector<uint8_t> bgra = {
      1, 2, 3, 0,    4, 5, 6, 0,    7, 8, 9, 0,    10, 11, 12, 0,
      13, 14, 15, 0, 16, 17, 18, 0, 19, 20, 21, 0, 22, 23, 24, 0,
  };
  // Set mask bits are transparent: top row 1010, bottom row 0110.
  const uint8_t mask[2] = {0xA0, 0x60};
  HICON icon = make_icon(bgra, mask);
  ASSERT_NE(icon, nullptr);
  const auto image = win32::image_from_icon(icon);
  DestroyIcon(icon);
  ASSERT_TRUE(image.has_value());
  // Mask 0xA0 gives the top row alphas 0, 255, 0, 255 and 0x60 gives the bottom row 255, 0, 0,
  // 255, with colours swapped as before.
  EXPECT_EQ(image->rgba, (std::vector<uint8_t>{
                             3, 2, 1, 0,      6, 5, 4, 255,  9, 8, 7, 0,     12, 11, 10, 255,
                             15, 14, 13, 255, 18, 17, 16, 0, 21, 20, 19, 0,  24, 23, 22, 255,
                         }));
}

TEST(IconConversion, MonochromeIconGivesNothing) {
  // A monochrome icon has no colour bitmap: its mask holds AND bits over XOR bits.
  const uint8_t bits[8] = {0xF0, 0, 0x0F, 0, 0xAA, 0, 0x55, 0};
  // This 4 x 4 mask describes a 4 x 2 icon, its upper two rows AND bits and lower two XOR bits.
  HBITMAP mask = CreateBitmap(4, 4, 1, 1, bits);
  ICONINFO info{TRUE, 0, 0, mask, nullptr};
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(mask);
  ASSERT_NE(icon, nullptr);
  // image_from_icon gives nullopt both for an icon without a colour bitmap and for a null handle.
  EXPECT_FALSE(win32::image_from_icon(icon).has_value());
  DestroyIcon(icon);
  EXPECT_FALSE(win32::image_from_icon(nullptr).has_value());
}

// Reads a string under language 0 and code page 1200 (04b0 in hex), the translation the version
// test checks; "<missing>" makes a failed lookup visible in the assertion, and the reported length
// counts the terminating NUL, which is dropped.
std::wstring query_string(const std::vector<uint8_t>& block, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
  if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || !value) return L"<missing>";
  return std::wstring(static_cast<const wchar_t*>(value), length > 0 ? length - 1 : 0);
}

// The top-level project's version as ctest passes it ("1.0.3"), as the
// resource's numbers and as text.
struct ProjectVersion {
  // most has major in the high word and minor in the low word; least has patch in the high word
  // and zero below, e.g. 1.0.3 gives most 0x00010000 and least 0x00030000.
  DWORD most = 0, least = 0;
  std::wstring text;
};
std::optional<ProjectVersion> project_version() {
  const char* text = std::getenv("DOVRA_PROJECT_VERSION");
  unsigned major = 0, minor = 0, patch = 0;
  int used = 0;
  // %n records how many characters were consumed, so trailing text such as "1.0.3-rc" fails the
  // text[used] check; fewer than three numbers fails the count.
  if (!text || std::sscanf(text, "%u.%u.%u%n", &major, &minor, &patch, &used) != 3 || text[used] != '\0')
    return std::nullopt;
  const std::string narrow(text);
  // Widening char by char is enough because only digits and dots got past the check above.
  return ProjectVersion{(major << 16) | minor, patch << 16, std::wstring(narrow.begin(), narrow.end())};
}

TEST(VersionBlock, ReadsBackThroughTheVersionApi) {
  const auto expected = project_version();
  // Skipped, not failed, when the variable is absent or malformed.
  if (!expected) GTEST_SKIP() << "DOVRA_PROJECT_VERSION names no MAJOR.MINOR.PATCH version: ctest passes it";
  wchar_t path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  const DWORD size = GetFileVersionInfoSizeW(path, nullptr);
  ASSERT_GT(size, 0u);
  std::vector<uint8_t> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // Querying the root path "\\" returns the fixed file info.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, expected->most);
  EXPECT_EQ(fixed->dwFileVersionLS, expected->least);
  EXPECT_EQ(fixed->dwProductVersionMS, expected->most);
  EXPECT_EQ(fixed->dwProductVersionLS, expected->least);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));

  struct Translation {
    WORD language;
    WORD code_page;
  }* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                             &length));
  // Exactly one translation entry is expected.
  ASSERT_EQ(length, sizeof(Translation));
  EXPECT_EQ(translation->language, 0);
  EXPECT_EQ(translation->code_page, 1200);

  EXPECT_EQ(query_string(block, L"CompanyName"), L"dovra");
  EXPECT_EQ(query_string(block, L"FileDescription"), L"dovra.derez");
  EXPECT_EQ(query_string(block, L"FileVersion"), expected->text);
  EXPECT_EQ(query_string(block, L"ProductName"), L"dovra.derez");
  EXPECT_EQ(query_string(block, L"ProductVersion"), expected->text);
}

TEST(Manifest, BringsInCommonControlsSix) {
  // Manifest resource id 1 read as raw text; if it is missing the text is empty and the search
  // below fails, printing it.
  const auto manifest = resource_bytes(MAKEINTRESOURCEW(24), 1);
  const std::string text(manifest.begin(), manifest.end());
  EXPECT_NE(text.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos) << text;

  // The loader honours it: comctl32 comes from the side-by-side 6.x assembly.
  HMODULE controls = LoadLibraryW(L"comctl32.dll");
  ASSERT_NE(controls, nullptr);
  wchar_t path[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(controls, path, MAX_PATH), 0u);
  std::wstring lower(path);
  // Lowercased before the search, so the path's letter case does not matter; the side-by-side
  // folder must belong to a 6.x assembly.
  for (auto& c : lower) c = static_cast<wchar_t>(towlower(c));
  EXPECT_NE(lower.find(L"microsoft.windows.common-controls_6595b64144ccf1df_6."), std::wstring::npos)
      << std::string(lower.begin(), lower.end());
}

}  // namespace
