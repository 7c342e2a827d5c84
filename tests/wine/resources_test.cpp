// Reads the built executables' resources back the way Windows itself does: the version block
// through the version API, the icon group and the manifest through the resource loader, the
// subsystem from the PE header, and the manifest's effect by running a program that carries it.
#include <windows.h>
// windows.h first: the others rely on its types.
#include <gtest/gtest.h>
#include <winver.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "deployment_settings.h"
#include "native/platform/process.h"
#include "native/platform/utf16_text.h"
#include "tests/support/temp_folder.h"

namespace {

using vediz::platform::narrow;
using vediz::platform::widen;

// The wide forms of the resource types; the build defines no UNICODE to pick them.
const LPCWSTR icon_type = MAKEINTRESOURCEW(3);         // RT_ICON
const LPCWSTR icon_group_type = MAKEINTRESOURCEW(14);  // RT_GROUP_ICON
const LPCWSTR manifest_type = MAKEINTRESOURCEW(24);    // RT_MANIFEST
const LPCWSTR process_manifest_id = MAKEINTRESOURCEW(1);

std::filesystem::path subject_path() {
  return vediz::testing::bin_folder() / VEDIZ_RESOURCES_SUBJECT;
}

// The executable loaded as an image of resources only: nothing of it runs.
class ResourceImage {
 public:
  explicit ResourceImage(const std::filesystem::path& path)
      : module_(::LoadLibraryExW(path.c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~ResourceImage() {
    if (module_ != nullptr) {
      ::FreeLibrary(module_);
    }
  }
  ResourceImage(const ResourceImage&) = delete;
  ResourceImage& operator=(const ResourceImage&) = delete;

  bool loaded() const { return module_ != nullptr; }

  // The resource's bytes, or nothing when the image has no such resource.
  std::optional<std::string> bytes(LPCWSTR type, LPCWSTR name) const {
    HRSRC found = ::FindResourceW(module_, name, type);
    if (found == nullptr) {
      return std::nullopt;
    }
    HGLOBAL loaded = ::LoadResource(module_, found);
    const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    if (data == nullptr) {
      return std::nullopt;
    }
    return std::string(static_cast<const char*>(data), ::SizeofResource(module_, found));
  }

  std::vector<std::wstring> names(LPCWSTR type) const {
    std::vector<std::wstring> found;
    ::EnumResourceNamesW(
        module_, type,
        [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR sink) -> BOOL {
          auto& list = *reinterpret_cast<std::vector<std::wstring>*>(sink);
          list.push_back(IS_INTRESOURCE(name)
                             ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name))
                             : std::wstring(name));
          return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&found));
    return found;
  }

 private:
  HMODULE module_;
};

template <typename T>
T read_at(const std::string& bytes, std::size_t offset) {
  T value{};
  if (offset + sizeof(T) <= bytes.size()) {
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
  }
  return value;
}

// ---- Version block -------------------------------------------------------------------------

class VersionBlock : public ::testing::Test {
 protected:
  void SetUp() override {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(subject_path().c_str(), &ignored);
    ASSERT_GT(size, 0u) << subject_path() << " has no version block";
    block_.resize(size);
    ASSERT_TRUE(::GetFileVersionInfoW(subject_path().c_str(), 0, size, block_.data()));
  }

  std::optional<std::wstring> text(const std::wstring& key) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring query = L"\\StringFileInfo\\080404b0\\" + key;
    if (!::VerQueryValueW(block_.data(), query.c_str(), &value, &length) || length == 0) {
      return std::nullopt;
    }
    // The length counts the terminating NUL.
    return std::wstring(static_cast<const wchar_t*>(value), length - 1);
  }

  std::vector<char> block_;
};

TEST_F(VersionBlock, NumbersComeFromTheProjectVersion) {
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(block_.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // "0.6.2" is the version the page reports too; the block carries it as 0.6.2.0.
  const std::string expected = std::string(vediz::deployment::version) + ".0";
  auto dotted = [](DWORD most, DWORD least) {
    return std::to_string(HIWORD(most)) + "." + std::to_string(LOWORD(most)) + "." +
           std::to_string(HIWORD(least)) + "." + std::to_string(LOWORD(least));
  };
  EXPECT_EQ(dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS), expected);
  EXPECT_EQ(dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS), expected);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u) << "no debug or pre-release flag";
}

TEST_F(VersionBlock, TranslationNamesTheStringTableItUses) {
  struct Translation {
    WORD language;
    WORD code_page;
  };
  Translation* translations = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(block_.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translations), &length));
  ASSERT_EQ(length, sizeof(Translation));
  EXPECT_EQ(translations->language, 0x0804);  // Simplified Chinese
  EXPECT_EQ(translations->code_page, 1200);   // UTF-16
}

// The product name is compared as UTF-16 text: a resource script read in the wrong code page
// still gives a name, only a garbled one.
TEST_F(VersionBlock, TextsAreExact) {
  const std::wstring product = widen(vediz::deployment::product_name);
  const std::wstring version = widen(vediz::deployment::version);
  const std::wstring internal_name =
      std::filesystem::path(VEDIZ_RESOURCES_SUBJECT).stem().wstring();
  const struct {
    const wchar_t* key;
    std::wstring expected;
  } cases[] = {
      {L"ProductName", product},
      {L"FileDescription", product},
      {L"CompanyName", L"brindle"},
      {L"FileVersion", version},
      {L"ProductVersion", version},
      {L"InternalName", internal_name},
      {L"OriginalFilename", internal_name + L".exe"},
  };
  EXPECT_EQ(product, L"\u9701\u5DDD Vediz \u684C\u9762\u7AEF");
  for (const auto& entry : cases) {
    const auto found = text(entry.key);
    ASSERT_TRUE(found.has_value()) << narrow(entry.key) << " is missing";
    EXPECT_EQ(*found, entry.expected) << narrow(entry.key) << " reads " << narrow(*found);
  }
}

// ---- Icon group ----------------------------------------------------------------------------

#pragma pack(push, 2)
struct GroupIconHeader {
  WORD reserved;
  WORD type;
  WORD count;
};
struct GroupIconEntry {
  BYTE width;
  BYTE height;
  BYTE color_count;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  DWORD bytes_in_resource;
  WORD id;
};
#pragma pack(pop)

struct IconImage {
  int width = 0;
  int height = 0;
  int bits_per_pixel = 0;
  bool png = false;
};

// What the image data itself says, whichever way it is stored: PNG (colour type 6 is RGBA, 8 bits
// a channel) or a device-independent bitmap twice as high as the icon (colour then mask).
IconImage describe_icon_image(const std::string& data) {
  static constexpr char png_signature[] = "\x89PNG\r\n\x1a\n";
  IconImage image;
  if (data.compare(0, 8, png_signature, 8) == 0) {
    image.png = true;
    image.width = static_cast<int>(_byteswap_ulong(read_at<std::uint32_t>(data, 16)));
    image.height = static_cast<int>(_byteswap_ulong(read_at<std::uint32_t>(data, 20)));
    const int depth = static_cast<unsigned char>(data.at(24));
    const int colour_type = static_cast<unsigned char>(data.at(25));
    image.bits_per_pixel = colour_type == 6 ? depth * 4 : 0;
    return image;
  }
  const auto header = read_at<BITMAPINFOHEADER>(data, 0);
  image.width = header.biWidth;
  image.height = header.biHeight / 2;
  image.bits_per_pixel = header.biBitCount;
  return image;
}

class IconGroup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(image_.loaded()) << subject_path();
    const auto groups = image_.names(icon_group_type);
    ASSERT_FALSE(groups.empty()) << "no icon group";
    // The shell shows the first group; it is the program's icon.
    EXPECT_EQ(groups.front(), L"#1");
    const auto bytes = image_.bytes(icon_group_type, MAKEINTRESOURCEW(1));
    ASSERT_TRUE(bytes.has_value());
    group_ = *bytes;
    const auto header = read_at<GroupIconHeader>(group_, 0);
    ASSERT_EQ(header.type, 1) << "an icon group, not a cursor group";
    ASSERT_EQ(group_.size(), sizeof(GroupIconHeader) + header.count * sizeof(GroupIconEntry));
    for (WORD index = 0; index < header.count; ++index) {
      entries_.push_back(read_at<GroupIconEntry>(
          group_, sizeof(GroupIconHeader) + index * sizeof(GroupIconEntry)));
    }
  }

  std::string icon_data(const GroupIconEntry& entry) const {
    return image_.bytes(icon_type, MAKEINTRESOURCEW(entry.id)).value_or(std::string());
  }

  ResourceImage image_{subject_path()};
  std::string group_;
  std::vector<GroupIconEntry> entries_;
};

TEST_F(IconGroup, SixSizesOf32BitColourInOrder) {
  const std::vector<int> expected_sizes = {32, 16, 24, 48, 64, 256};
  ASSERT_EQ(entries_.size(), expected_sizes.size());
  for (std::size_t index = 0; index < entries_.size(); ++index) {
    const auto& entry = entries_[index];
    const int size = expected_sizes[index];
    SCOPED_TRACE("entry " + std::to_string(index) + " (" + std::to_string(size) + " px)");
    // 256 is written as 0 in the group's one-byte fields.
    EXPECT_EQ(entry.width, size % 256);
    EXPECT_EQ(entry.height, size % 256);
    EXPECT_EQ(entry.bit_count, 32);
    EXPECT_EQ(entry.planes, 1);
    const std::string data = icon_data(entry);
    ASSERT_EQ(data.size(), entry.bytes_in_resource) << "RT_ICON " << entry.id;
    const IconImage image = describe_icon_image(data);
    EXPECT_EQ(image.width, size);
    EXPECT_EQ(image.height, size);
    EXPECT_EQ(image.bits_per_pixel, 32);
  }
}

// The icon is the brand symbol, not a placeholder: its 32-pixel image holds the same pixels as
// the default window icon drawn from the same symbol.
TEST_F(IconGroup, ThirtyTwoPixelImageIsTheWindowIcon) {
  ASSERT_FALSE(entries_.empty());
  const std::string data = icon_data(entries_.front());
  const IconImage image = describe_icon_image(data);
  ASSERT_FALSE(image.png);
  ASSERT_EQ(image.width, 32);
  const std::string window_icon = vediz::testing::read_file(VEDIZ_WINDOW_ICON_RGBA);
  ASSERT_EQ(window_icon.size(), 32u * 32u * 4u);
  // Bitmap rows run bottom to top, each pixel blue, green, red, alpha.
  const std::size_t pixels = sizeof(BITMAPINFOHEADER);
  int differing = 0;
  for (int row = 0; row < 32; ++row) {
    for (int column = 0; column < 32; ++column) {
      const std::size_t at = pixels + static_cast<std::size_t>((31 - row) * 32 + column) * 4;
      const std::size_t expected = static_cast<std::size_t>(row * 32 + column) * 4;
      const std::array<char, 4> rgba = {data.at(at + 2), data.at(at + 1), data.at(at),
                                        data.at(at + 3)};
      if (std::memcmp(rgba.data(), window_icon.data() + expected, 4) != 0) {
        ++differing;
      }
    }
  }
  EXPECT_EQ(differing, 0);
}

// ---- Manifest and PE header ----------------------------------------------------------------

TEST(Manifest, DeclaresWhatTheProgramRunsWith) {
  ResourceImage image(subject_path());
  ASSERT_TRUE(image.loaded());
  const auto manifest = image.bytes(manifest_type, process_manifest_id);
  ASSERT_TRUE(manifest.has_value()) << "no RT_MANIFEST 1";
  const char* const required[] = {
      R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
      R"(processorArchitecture="*")",
      R"(level="asInvoker")",
      "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // Windows 10 and 11
      ">true/pm</dpiAware>",
      ">PerMonitorV2, PerMonitor</dpiAwareness>",
      ">true</longPathAware>",
  };
  for (const char* text : required) {
    EXPECT_NE(manifest->find(text), std::string::npos) << "manifest lacks " << text;
  }
}

// Windows refuses to start a program whose manifest it cannot parse; the system's own parser
// tells a well-formed manifest from one that only holds the right words.
TEST(Manifest, SystemAcceptsIt) {
  const std::wstring path = subject_path().wstring();
  ACTCTXW request{};
  request.cbSize = sizeof request;
  request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  request.lpSource = path.c_str();
  request.lpResourceName = process_manifest_id;
  HANDLE context = ::CreateActCtxW(&request);
  ASSERT_NE(context, INVALID_HANDLE_VALUE) << "error " << ::GetLastError();
  ::ReleaseActCtx(context);
}

TEST(PeHeader, BuiltForTheGuiSubsystem) {
  const std::string file = vediz::testing::read_file(subject_path());
  const auto dos = read_at<IMAGE_DOS_HEADER>(file, 0);
  ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
  const auto nt = read_at<IMAGE_NT_HEADERS64>(file, static_cast<std::size_t>(dos.e_lfanew));
  ASSERT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
  ASSERT_EQ(nt.OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
  EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

// The manifest at work: a program built with the same resources runs per-monitor DPI aware (V2
// where the system has it; Wine knows only the first form) and is bound to the side-by-side common
// controls of version 6, where an unmanifested program gets the system folder's old library.
TEST(ManifestAtRunTime, LoaderAppliesIt) {
  vediz::platform::ProcessSpec spec;
  spec.program = vediz::testing::bin_folder() / VEDIZ_RESOURCES_PROBE;
  spec.input = vediz::platform::InputMode::empty;
  spec.output = vediz::platform::OutputMode::pipe;
  const auto run = vediz::platform::run_and_capture(spec);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->status.code, 0);
  std::string report = run->stdout_bytes;
  for (char& c : report) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  EXPECT_NE(report.find("dpi=per-monitor"), std::string::npos) << report;
  EXPECT_NE(report.find("microsoft.windows.common-controls_6595b64144ccf1df_6.0."),
            std::string::npos)
      << report;
}

}  // namespace
