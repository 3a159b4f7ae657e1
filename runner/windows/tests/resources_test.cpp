// The resources built into kelvory.exe, read from the file as Windows reads them.
#include "test_helpers.h"
#include "test_support.h"

#include <string>

namespace {
std::wstring KelvoryPath() {
    return BuildFolder() + L"\\kelvory.exe";
}

// Copies the raw bytes of a resource, or returns an empty string if a step fails. The length comes
// from SizeofResource because the data need not end in a zero. The copy outlives FreeLibrary,
// while the locked pointer does not.
std::string Resource(HMODULE module, LPCWSTR name, LPCWSTR type) {
    HRSRC found = FindResourceW(module, name, type);
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    return data ? std::string(data, SizeofResource(module, found)) : std::string{};
}

std::wstring VersionString(const std::vector<BYTE>& block, const wchar_t* name) {
    void* value = nullptr;
    UINT size = 0;
    // Only this one translation block is searched; a string stored under another is reported as
    // missing.
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904e4\\") + name;
    if (!VerQueryValueW(block.data(), path.c_str(), &value, &size) || size == 0) {
        return L"(missing)";
    }
    return static_cast<const wchar_t*>(value);
}
} // namespace

RUNNER_TEST(resources_hold_the_icon_and_a_manifest_for_per_monitor_dpi) {
    // Mapped as data, so no code of the program runs and its imports are not loaded into the test
    // process.
    HMODULE exe = LoadLibraryExW(KelvoryPath().c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    REQUIRE(exe != nullptr);
    CHECK(!Resource(exe, MAKEINTRESOURCEW(101), RT_GROUP_ICON).empty());
    // The group resource only lists the sizes on offer; loading one shows that there is a usable
    // image behind it.
    CHECK(LoadImageW(exe, MAKEINTRESOURCEW(101), IMAGE_ICON, 32, 32, 0) != nullptr);
    const std::string manifest = Resource(exe, MAKEINTRESOURCEW(1), RT_MANIFEST);
    // The manifest is searched as plain text, so quotes and brackets must match too.
    for (const char* part : {"level=\"asInvoker\"", "uiAccess=\"false\"", ">PerMonitorV2<",
                             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) {
        if (manifest.find(part) == std::string::npos) {
            runner_test::Fail(__FILE__, __LINE__, std::string("manifest lacks ") + part);
        }
    }
    FreeLibrary(exe);
}

RUNNER_TEST(resources_carry_the_version_block) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(KelvoryPath().c_str(), &handle);
    REQUIRE(size > 0);
    std::vector<BYTE> block(size);
    REQUIRE(GetFileVersionInfoW(KelvoryPath().c_str(), 0, size, block.data()));
    struct Case {
        const wchar_t* name;
        const wchar_t* value;
    };
    const std::vector<Case> cases = {
        {L"ProductName", L"Kelvory"},    {L"FileDescription", L"Kelvory"},      {L"CompanyName", L"Morvane"},
        {L"InternalName", L"kelvory"},   {L"OriginalFilename", L"kelvory.exe"}, {L"FileVersion", L"1.0.1+2"},
        {L"ProductVersion", L"1.0.1+2"},
    };
    for (const Case& c : cases) {
        CHECK_EQ(VersionString(block, c.name), std::wstring(c.value));
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_size = 0;
    REQUIRE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size));
    CHECK_EQ(fixed->dwFileVersionMS, DWORD{0x00010000});
    CHECK_EQ(fixed->dwFileVersionLS, DWORD{0x00010002});
}
