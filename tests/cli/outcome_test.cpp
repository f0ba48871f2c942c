// The run's vocabulary: the outcome table against the published schema, both
// ways, so neither can gain or lose a name alone.
#include "cli/outcome.h"
#include "program/download.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace corvel::cli {
namespace {

using Json = nlohmann::json;

Json ReadSchema() {
  std::ifstream in(CORVEL_SCHEMA, std::ios::binary);
  return Json::parse(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

// The rule itself, or the definition its $ref points at.
const Json& Resolved(const Json& root, const Json& rule) {
  if (!rule.contains("$ref")) return rule;
  return root.at(Json::json_pointer(rule.at("$ref").get<std::string>().substr(1)));
}

TEST(Outcome, NamesAreTheSchemasForTheResultAndEveryStep) {
  std::set<std::string> table;
  for (const OutcomeEntry& entry : kOutcomes) table.insert(std::string(entry.name));
  EXPECT_EQ(table.size(), kOutcomes.size()) << "a name is in the table twice";

  const Json schema = ReadSchema();
  const Json& run = schema.at("/$defs/run/properties"_json_pointer);
  const struct {
    const char* field;
    const Json& rule;
  } fields[] = {
      {"result", run.at("result")},
      {"steps[].status", run.at("/steps/items/properties/status"_json_pointer)},
  };
  for (const auto& field : fields) {
    const Json& names = Resolved(schema, field.rule).at("enum");
    const std::set<std::string> listed(names.begin(), names.end());
    EXPECT_EQ(listed.size(), names.size()) << field.field << ": a name is listed twice";
    for (const std::string& name : table) EXPECT_TRUE(listed.count(name)) << field.field << " lacks " << name;
    for (const std::string& name : listed) {
      EXPECT_TRUE(table.count(name)) << "the table lacks " << field.field << "'s " << name;
    }
  }
}

// The record's image kinds are the download's image steps.
TEST(Outcome, ImageKindsAreTheSchemas) {
  std::set<std::string> table;
  for (const program::ImageSteps& steps : program::kImageSteps) table.insert(steps.write);
  const Json schema = ReadSchema();
  const Json& kinds = schema.at("/$defs/run/properties/images/items/properties/kind/enum"_json_pointer);
  EXPECT_EQ(std::set<std::string>(kinds.begin(), kinds.end()), table);
}

}  // namespace
}  // namespace corvel::cli
