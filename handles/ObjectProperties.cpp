/*
 * Fills a property's number and an id into its statement template and runs the finished text
 * through PelSQL.
 */
#include "handles/ObjectProperties.h"

#include "service/VEKPelSQL.h"

namespace {

void ReplaceAll(std::string& text, const std::string& mark, const std::string& value) {
    // Searching on behind the inserted value keeps the loop finite even if the value contains the
    // mark.
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
        text.replace(at, mark.size(), value);
}

}  // namespace

std::string TPropertyStatement::SQL(std::int32_t id) const {
    std::string sql = Text;
    ReplaceAll(sql, "{n}", std::to_string(Number));
    ReplaceAll(sql, "{id}", std::to_string(id));
    return sql;
}

vek::Variant ReadProperty(const TPropertyStatement& statement, std::int32_t id) {
    return PelSQL(statement.SQL(id));
}
