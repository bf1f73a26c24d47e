// The language file loader: the input is the language file that the service loads at start.
#include "service/AppDirs.h"
#include "service/VEKPelUnit.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("LANG", "C", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    AppDir = fuzz::ScratchDir().string() + "/";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::WriteScratchFile(GetLanguageName() + ".lng", fuzz::Text(data, size));
    LoadLanguage();
    fuzz::Check(LangStrings.size() >= 5, "at least the five captions");
    for (const std::string& entry : LangStrings) fuzz::Check(entry.size() <= 10000, "an entry holds at most 10000 characters");
    return 0;
}
