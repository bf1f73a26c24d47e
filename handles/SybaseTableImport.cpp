// The table import: import files into named or generic tables of an object database under a session number.
#include "handles/SybaseTableImport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/fs/Files.h"
#include "platform/text/Exception.h"
#include "service/VEKPelUnit.h"

// ---- the import file, read as a stream ----

namespace {

constexpr std::size_t ReadBlockSize = 64 * 1024;

}  // namespace

TImportLineReader::TImportLineReader(const std::string& fileName) : fileName_(fileName) {
    fd_ = ::open(vek::MapPath(fileName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        throw vek::EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
    buffer_.resize(ReadBlockSize);
}

TImportLineReader::~TImportLineReader() {
    if (fd_ >= 0) ::close(fd_);
}

bool TImportLineReader::Fill() {
    if (eof_) return false;
    ssize_t n;
    do {
        n = ::read(fd_, buffer_.data(), buffer_.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw vek::Exception("Cannot read file \"" + fileName_ + "\". " + std::strerror(errno));
    pos_ = 0;
    end_ = static_cast<std::size_t>(n);
    if (n == 0) eof_ = true;
    return n > 0;
}

bool TImportLineReader::ReadLine(std::string& line) {
    line.clear();
    bool any = false;  // a character or a line end was seen: there is a line, even an empty one
    for (;;) {
        if (pos_ == end_ && !Fill()) break;
        if (pendingCR_) {
            pendingCR_ = false;
            if (buffer_[pos_] == '\n') ++pos_;
            continue;
        }
        const char* start = buffer_.data() + pos_;
        const std::size_t left = end_ - pos_;
        std::size_t k = 0;
        while (k < left && start[k] != '\r' && start[k] != '\n' && start[k] != '\0') ++k;
        if (line.size() + k > ImportMaxLineLength)
            throw vek::Exception("Line " + std::to_string(lines_ + 1) + " of \"" + fileName_ + "\" is longer than " +
                                 std::to_string(ImportMaxLineLength) + " bytes");
        line.append(start, k);
        pos_ += k;
        if (k > 0) any = true;
        if (pos_ == end_) continue;
        const char c = buffer_[pos_++];
        if (c == '\0') {
            // The text ends here: nothing after a NUL is read.
            eof_ = true;
            pos_ = end_;
            break;
        }
        if (c == '\r') pendingCR_ = true;
        ++lines_;
        return true;
    }
    if (any) ++lines_;
    return any;
}

// ---- header and names ----

bool ReadImportHeader(TImportLineReader& reader, bool useFirst, TImportHeader& header, std::string& error) {
    header = TImportHeader();
    std::string line;
    bool found = false;
    while (!found && reader.ReadLine(line)) found = !line.empty();
    if (!found) {
        error = LangString(24);
        return false;
    }
    std::string skipped;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
        header.Bracketed = true;
        const std::string inner = line.substr(1, line.size() - 2);
        const vek::TStringList items = SplitFields(inner, ';');
        header.Table = vek::Trim(items[0]);
        if (items.size() >= 2) header.Procedure = vek::Trim(items[1]);
        for (const std::string& item : items) useFirst = useFirst || vek::SameText(item, "$USE FIRST");
        if (useFirst) {
            header.NamesLine = inner;
            reader.ReadLine(skipped);
        } else if (!reader.ReadLine(header.NamesLine)) {
            error = "List index out of bounds (" + std::to_string(reader.LineCount()) + ")";
            return false;
        }
    } else {
        header.NamesLine = line;
        reader.ReadLine(skipped);
    }
    if (header.NamesLine.empty()) {
        error = LangString(24);
        return false;
    }
    return true;
}

bool IsImportIdentifier(const std::string& name) {
    if (name.empty()) return false;
    int dots = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '.') {
            if (++dots > 1 || i == 0 || i + 1 == name.size()) return false;
        } else if (!(std::isalnum(c) || c == '_' || c == '$' || c == '#')) {
            return false;
        }
    }
    return true;
}

std::string ShownName(const std::string& name) {
    constexpr std::size_t shown = 64;
    std::string text;
    for (char c : name.substr(0, shown)) text += static_cast<unsigned char>(c) < 32 ? '?' : c;
    return name.size() > shown ? text + "..." : text;
}

bool IsGenericImportTable(const std::string& table) { return table == "ImportData" || table == "ImportMySQL"; }

std::vector<int> MapColumnsByName(const vek::TStrings& tableColumns, const std::string& namesLine) {
    // Unique names are on for this one split only.
    struct UniqueNamesOn {
        UniqueNamesOn() { UniqueNames = true; }
        ~UniqueNamesOn() { UniqueNames = false; }
    };
    vek::TStringList fileNames;
    {
        const UniqueNamesOn on;
        fileNames = SplitFields(namesLine, '\t');
    }
    std::vector<int> map;
    map.reserve(tableColumns.size());
    for (const std::string& column : tableColumns) map.push_back(FindInList(column, fileNames));
    return map;
}

char ImportTypeLetter(vek::TFieldType type) {
    using vek::TFieldType;
    if (vek::IsIntegerType(type)) return '0';
    if (vek::IsFloatType(type)) return '1';
    switch (type) {
    case TFieldType::ftDate: return 'D';
    case TFieldType::ftTime: return 'H';
    case TFieldType::ftDateTime: return 'M';
    default: return 'T';
    }
}

void SetImportValue(vek::TField& field, const std::string& value) {
    const vek::TFieldType type = field.DataType();
    // SetAsFloat rounds for integer fields (a half to the even neighbour) and keeps the fraction otherwise.
    if (vek::IsFloatType(type) || vek::IsIntegerType(type)) return field.SetAsFloat(ParseFloat(value));
    field.SetAsString(value);
}
