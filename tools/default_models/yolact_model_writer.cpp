/*
 * Joins the converted networks, the search's script stages and the anchor tables into one
 * TorchScript source with its constants, and has the result written as a model folder. Writing
 * starts in `writeDefaultYolactModel`, which first builds the source, filling the list of
 * constants on the way, and then passes both on with the description and the thresholds. The
 * threshold table is parsed strictly: a line that does not fit stops the build with its file and
 * line number. `kMaximumPeople` feeds the script's PEOPLE constant as well as the declared output
 * shapes, so these change together.
 */
#include "tools/default_models/yolact_model_writer.h"

#include "tools/default_models/tflite_converter.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace vx::tools {

namespace {

// An empty file gives an empty string and no error: inserting an empty buffer sets the fail bit of
// `text`, while the check looks at `in`, which fails when the file cannot be opened.
std::string contentsOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    return text.str();
}

// Carriage returns count as blanks because files are read in binary, so a line ending in CRLF
// still carries its \r after std::getline. The test for a blank text must come first: substr would
// throw std::out_of_range when given npos as its start.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// One number of the table: an integer unless it has a point or an exponent.
SourceConstant::Value numberOf(const std::string& text, const std::string& where) {
    // `used` receives how many characters the conversion consumed, and the whole text must be
    // consumed: "12px" stops at 2 of 4 characters and falls through to the error at the end. Empty
    // text and numbers out of range make std::stoll and std::stod throw kinds of std::logic_error,
    // which end in the same error, now with its place in the table.
    std::size_t used = 0;
    try {
        // The spelling picks the type, not the value: "3" becomes an integer, while "3.0" and
        // "3e0" become doubles.
        if (text.find_first_of(".eE") == std::string::npos) {
            const long long value = std::stoll(text, &used);
            if (used == text.size())
                return std::int64_t(value);
        } else {
            const double value = std::stod(text, &used);
            if (used == text.size())
                return value;
        }
    } catch (const std::logic_error&) {
    }
    throw std::runtime_error(where + ": \"" + text + "\" is not a number");
}

} // namespace

// Entries come back in the order of the lines, and a name given twice gives two entries, since
// nothing here compares names.
std::vector<SourceConstant> readThresholds(const std::filesystem::path& table) {
    std::vector<SourceConstant> thresholds;
    std::istringstream lines(contentsOf(table));
    std::string line;
    // The number rises in the loop's header, so lines skipped by `continue` are counted too and
    // errors name the true line.
    for (int number = 1; std::getline(lines, line); ++number) {
        const std::string where = table.string() + ":" + std::to_string(number);
        // Without a '#', find gives npos and substr keeps the whole line. A line holding a comment
        // alone becomes empty and is skipped.
        line = trimmed(line.substr(0, line.find('#')));
        if (line.empty())
            continue;
        const std::size_t equals = line.find('=');
        // When there is no '=', this takes the whole line as the name; the check below rejects
        // that case before `equals + 1` is used.
        const std::string name = trimmed(line.substr(0, equals));
        if (equals == std::string::npos || name.empty() ||
            !std::all_of(name.begin(), name.end(), [](unsigned char c) {
                return std::isupper(c) || std::isdigit(c) || c == '_';
            }))
            throw std::runtime_error(where + ": not a line NAME = value");
        const std::string value = trimmed(line.substr(equals + 1));
        // The size test comes first because front and back must not be called on an empty value.
        // An empty value then goes to `numberOf`, which rejects it.
        if (value.size() >= 2 && value.front() == '[' && value.back() == ']') {
            std::vector<double> values;
            std::istringstream items(value.substr(1, value.size() - 2));
            // "[1, 2.5]" gives 1.0 and 2.5: list items are stored as doubles even when written as
            // integers. "[]" gives an empty list, and an empty item between two commas is an
            // error.
            for (std::string item; std::getline(items, item, ',');) {
                const SourceConstant::Value one = numberOf(trimmed(item), where);
                values.push_back(std::holds_alternative<double>(one)
                                     ? std::get<double>(one)
                                     : double(std::get<std::int64_t>(one)));
            }
            thresholds.push_back({name, values});
        } else {
            thresholds.push_back({name, numberOf(value, where)});
        }
    }
    return thresholds;
}

// Goes row by row with x changing fastest, two values a cell: the first pair is (0.5 / 48, 0.5 /
// 48), about (0.0104, 0.0104), and the next differs only in x. The 4608 values must fill the shape
// [48 * 48, 2] given in `yolactSource`.
std::vector<double> faceAnchors() {
    std::vector<double> anchors;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            anchors.push_back((x + 0.5) / 48.0);
            anchors.push_back((y + 0.5) / 48.0);
        }
    return anchors;
}

// The anchors of one cell share the same centre, so each pair is repeated `each` times in a row.
// The layers give 28 * 28 * 2 = 1568, 14 * 14 * 2 = 392 and 7 * 7 * 6 = 294 pairs, together 2254.
std::vector<double> personAnchors() {
    // Two anchors a cell at strides 8 and 16, and the three layers of stride 32 together six.
    const std::pair<int, int> layers[] = {{28, 2}, {14, 2}, {7, 6}};
    std::vector<double> anchors;
    for (const auto& [cells, each] : layers)
        for (int y = 0; y < cells; ++y)
            for (int x = 0; x < cells; ++x)
                for (int k = 0; k < each; ++k) {
                    anchors.push_back((x + 0.5) / cells);
                    anchors.push_back((y + 0.5) / cells);
                }
    return anchors;
}

// Appends to `constants` without clearing it, so the caller passes an empty list to get this
// model's constants alone. The converted networks come first in the source, in the order of
// `parts`, and the stages follow in the order of `sources.stages`.
std::string yolactSource(const PersonNetworks& networks, const PersonSources& sources,
                         std::vector<ModelConstant>& constants) {
    std::string source;
    // Pointers, so that listing the networks does not copy their tensors; they stay valid because
    // `networks` outlives the loop.
    const std::pair<const TfliteModel*, const char*> parts[] = {
        {&networks.silhouette, "silhouette"},
        {&networks.faces, "faces"},
        {&networks.body, "body"},
        {&networks.outline, "outline"},
        {&networks.persons, "persons"}};
    for (const auto& [model, name] : parts) {
        ConvertedNetwork network = convertTfliteNetwork(*model, name);
        source += network.source;
        for (ModelConstant& constant : network.constants)
            constants.push_back(std::move(constant));
    }
    ModelConstant anchors{"face_anchors", {48 * 48, 2}, faceAnchors()};
    anchors.float32 = true;
    constants.push_back(std::move(anchors));
    // The row count is written out here and must equal the number of pairs `personAnchors` gives,
    // so a change to its layers needs a change here too.
    ModelConstant personAnchorConstant{"person_anchors", {2254, 2}, personAnchors()};
    personAnchorConstant.float32 = true;
    constants.push_back(std::move(personAnchorConstant));
    // The line break keeps a stage's first line from running on from the last line before it when
    // that text does not end in one.
    for (const std::filesystem::path& stage : sources.stages)
        source += "\n" + contentsOf(stage);
    return source;
}

// PEOPLE goes after the table's own entries and is the same constant that sizes the outputs in
// `yolactDescription`, so the script and the declared shapes agree on the number of people.
std::vector<SourceConstant> yolactThresholds(const PersonSources& sources) {
    std::vector<SourceConstant> thresholds = readThresholds(sources.thresholds);
    thresholds.push_back({"PEOPLE", std::int64_t(kMaximumPeople)});
    return thresholds;
}

// The ordered JSON type keeps the keys as they are written here. With 16 people the shapes come to
// [1, -1, 22] and [1, 16, 256, 256], where -1 stands for the number of detections, which varies
// from photo to photo.
std::string yolactDescription() {
    const nlohmann::ordered_json description = {
        {"_comment",
         "The default person model: learned person segmentation, face detection and body "
         "segmentation (MediaPipe's selfie segmentation, full-range face detection and lite and "
         "full pose landmark networks, Apache-2.0, from their npm packages) converted into "
         "TorchScript by the build. Person i's mask is prototype plane i."},
        {"inputs",
         {{{"name", "image"},
           {"type", "image"},
           {"width", 640},
           {"height", 640},
           {"colorLayout", "RGB"}}}},
        {"outputs",
         {{{"name", "var_1551"}, {"type", "multiArray"}, {"shape", {1, -1, 6 + kMaximumPeople}}},
          {{"name", "var_1631"},
           {"type", "multiArray"},
           {"shape", {1, kMaximumPeople, kPrototypeGridSize, kPrototypeGridSize}}}}}};
    return description.dump(2) + "\n";
}

void writeDefaultYolactModel(const PersonNetworks& networks, const PersonSources& sources,
                             const std::filesystem::path& folder) {
    std::vector<ModelConstant> constants;
    // Built in a statement of its own because the call fills `constants`: C++ does not fix the
    // order in which arguments are evaluated, so nesting it in the call below could pass the list
    // on before it is filled.
    const std::string source = yolactSource(networks, sources, constants);
    writeCompiledModel(folder, "LearnedPersonFinder", source, yolactDescription(), constants,
                       yolactThresholds(sources));
}

} // namespace vx::tools
