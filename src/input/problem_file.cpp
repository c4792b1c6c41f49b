// The problem file's reader: the TOML document walked table by table (every
// key checked against the keys its table may have), then each experiment's
// CSV, then the problem assembled. Every fault ends in one platform::Error
// with exit status 3 that says where (file:line:column), which key or cell,
// what was found and what probably went wrong.
#include "input/problem_file.h"

#include <toml++/toml.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "input/value_reader.h"
#include "platform/fatal.h"

namespace input {
namespace {

constexpr int kInputExitStatus = 3;

[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw platform::Error(where + ": " + what, kInputExitStatus);
}

std::string place(const std::string& path, long line, long column) {
  return path + ":" + std::to_string(line) + ":" + std::to_string(column);
}

std::string place(const std::string& path, const toml::source_region& region) {
  return place(path, static_cast<long>(region.begin.line), static_cast<long>(region.begin.column));
}

std::string type_name(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a number";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
      return "a date or time";
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

// What a value looks like in the file, for "found ..." (tables and arrays by
// their type alone: they may be long).
std::string shown(const toml::node& node) {
  if (node.is_table() || node.is_array()) return type_name(node);
  std::ostringstream text;
  node.visit([&text](const auto& value) { text << value; });
  return type_name(node) + " (" + text.str() + ")";
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

std::string trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  const std::size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// The TOML side: one table of the document with the name its messages give it.
class TableReader {
 public:
  TableReader(const std::string& path, const toml::table& table, std::string name)
      : path_(path), table_(table), name_(std::move(name)) {}

  // Every key of the table must be one of `known`: a misspelt key would
  // otherwise be silently ignored.
  void only_keys(const std::vector<std::string>& known) const {
    for (const auto& [key, value] : table_) {
      bool found = false;
      for (const std::string& k : known) found = found || k == key.str();
      if (!found) {
        fail(place(path_, key.source()), "unknown key '" + std::string(key.str()) + "' in " +
                                             name_ + "; the keys it may have are " + joined(known) +
                                             " (a misspelt key?)");
      }
    }
  }

  const toml::node* find(const std::string& key) const { return table_.get(key); }

  const toml::node& required(const std::string& key, const std::string& what) const {
    const toml::node* node = table_.get(key);
    if (node == nullptr) {
      fail(place(path_, table_.source()),
           name_ + " has no key '" + key + "' (" + what + "), which it must have");
    }
    return *node;
  }

  [[noreturn]] void wrong(const toml::node& node,
                          const std::string& key,
                          const std::string& expected) const {
    fail(place(path_, node.source()),
         "key '" + key + "' in " + name_ + ": found " + shown(node) + ", expected " + expected);
  }

  std::string string_of(const toml::node& node, const std::string& key) const {
    if (!node.is_string()) wrong(node, key, "a string in quotes");
    return node.as_string()->get();
  }

  double number_of(const toml::node& node, const std::string& key) const {
    if (!node.is_number()) wrong(node, key, "a number");
    const double x = node.value<double>().value_or(0.0);
    if (!std::isfinite(x)) wrong(node, key, "a finite number");
    return x;
  }

  bool boolean_of(const toml::node& node, const std::string& key) const {
    if (!node.is_boolean()) wrong(node, key, "true or false");
    return node.as_boolean()->get();
  }

  std::string optional_string(const std::string& key) const {
    const toml::node* node = find(key);
    return node == nullptr ? std::string() : string_of(*node, key);
  }

  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }
  const toml::table& table() const { return table_; }

 private:
  const std::string& path_;
  const toml::table& table_;
  std::string name_;
};

// The tables of an array of tables (`[[reactions]]`), each checked to be one.
std::vector<const toml::table*> tables_of(const TableReader& root,
                                          const std::string& key,
                                          const std::string& what) {
  const toml::node& node = root.required(key, what);
  const toml::array* array = node.as_array();
  if (array == nullptr) root.wrong(node, key, "an array of tables ([[" + key + "]] sections)");
  std::vector<const toml::table*> tables;
  for (const toml::node& item : *array) {
    if (!item.is_table()) root.wrong(item, key, "a table ([[" + key + "]] section)");
    tables.push_back(item.as_table());
  }
  if (tables.empty()) {
    fail(place(root.path(), node.source()), "key '" + key + "' is empty; a problem needs " + what);
  }
  return tables;
}

// One direction of a reaction as the file gives it.
struct FileReaction {
  int reactant = 0;
  int product = 0;
  std::string equation;
  FileParameter parameter;
  bool named = false;
  toml::source_region where;  // the equation's
};

class ProblemFileReader {
 public:
  ProblemFileReader(std::string path, const toml::table& root, const CsvLoader& load)
      : path_(std::move(path)), root_(path_, root, "the problem file"), load_(load) {}

  ProblemFile read() {
    out_.problem.datafile = path_;
    root_.only_keys(
        {"title", "time_unit", "concentration_unit", "species", "reactions", "experiments", "fit"});
    out_.title = root_.optional_string("title");
    out_.time_unit = root_.optional_string("time_unit");
    out_.concentration_unit = root_.optional_string("concentration_unit");
    read_species();
    for (const toml::table* table : tables_of(root_, "reactions", "at least one reaction")) {
      read_reaction(*table);
    }
    read_fit();
    assemble_network();
    const auto experiments = tables_of(root_, "experiments", "at least one experiment");
    for (std::size_t e = 0; e < experiments.size(); ++e) {
      read_experiment(*experiments[e], static_cast<int>(e) + 1);
    }
    assemble_experiments(*experiments.front());
    return std::move(out_);
  }

 private:
  void read_species() {
    const toml::node& node = root_.required("species", "the list of species names");
    const toml::array* array = node.as_array();
    if (array == nullptr) root_.wrong(node, "species", "an array of names");
    if (array->empty()) {
      fail(place(path_, node.source()),
           "key 'species' is an empty list; a problem needs at "
           "least one species");
    }
    for (const toml::node& item : *array) {
      const std::string name = root_.string_of(item, "species");
      const bool plain = !name.empty() && name.find_first_of(" \t,\"") == std::string::npos &&
                         name.find("->") == std::string::npos &&
                         name.find("<=>") == std::string::npos;
      if (!plain || name == "time" || name.ends_with("_sigma")) {
        fail(place(path_, item.source()),
             "species name \"" + name +
                 "\" cannot be used: a name is not empty, has no spaces, commas, quotes or "
                 "arrows, is not \"time\" and does not end in \"_sigma\" (it names CSV columns)");
      }
      if (species_index(name) != 0) {
        fail(place(path_, item.source()), "species \"" + name + "\" is listed twice in 'species'");
      }
      out_.problem.component_names.push_back(name);
    }
  }

  // 1-based index of a species, 0 when it is not one.
  int species_index(const std::string& name) const {
    const auto& names = out_.problem.component_names;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return static_cast<int>(i) + 1;
    }
    return 0;
  }

  [[noreturn]] void unknown_species(const std::string& where,
                                    const std::string& what,
                                    const std::string& name) const {
    fail(where, what + " names \"" + name + "\", which is not in 'species' (" +
                    joined(out_.problem.component_names) +
                    "): a misspelling, or a species "
                    "missing from the list?");
  }

  struct Equation {
    int reactant;
    int product;
    bool both;
  };

  void read_reaction(const toml::table& table) {
    const int first = static_cast<int>(reactions_.size()) + 1;
    const TableReader in(path_, table, "reaction " + std::to_string(first) + " ([[reactions]])");
    in.only_keys({"equation", "k", "name", "fixed", "bounds"});
    const toml::node& eq_node = in.required("equation", "as \"a -> b\" or \"a <=> b\"");
    const std::string equation = in.string_of(eq_node, "equation");
    // Named, not a structured binding: the lambda below captures them.
    const Equation parsed = parse_equation(equation, eq_node);
    const int reactant = parsed.reactant;
    const int product = parsed.product;
    const bool both = parsed.both;
    const int count = both ? 2 : 1;

    // Each key holds one value for `->` and a pair for `<=>`.
    const auto values = [&](const std::string& key, const std::string& what) {
      std::vector<const toml::node*> nodes(static_cast<std::size_t>(count), nullptr);
      const toml::node* node = in.find(key);
      if (node == nullptr) return nodes;
      if (!both) {
        nodes[0] = node;
        return nodes;
      }
      const toml::array* pair = node->as_array();
      if (pair == nullptr || pair->size() != 2) {
        fail(place(path_, node->source()),
             "key '" + key + "' of the two-way reaction \"" + equation + "\": found " +
                 shown(*node) +
                 (pair != nullptr ? " of " + std::to_string(pair->size()) +
                                        (pair->size() == 1 ? " value" : " values")
                                  : "") +
                 ", expected a pair [forward, reverse] of " + what);
      }
      nodes[0] = pair->get(0);
      nodes[1] = pair->get(1);
      return nodes;
    };
    const auto k = values("k", "numbers");
    const auto names = values("name", "strings");
    const auto fixed = values("fixed", "booleans");
    const auto bounds = values("bounds", "[lower, upper] pairs");
    if (k[0] == nullptr) in.required("k", "the initial estimate of the rate constant");

    for (int d = 0; d < count; ++d) {
      const std::size_t i = static_cast<std::size_t>(d);
      FileReaction r;
      r.reactant = d == 0 ? reactant : product;
      r.product = d == 0 ? product : reactant;
      r.equation = equation;
      r.where = eq_node.source();
      const int index = first + d;
      r.parameter.estimate = in.number_of(*k[i], "k");
      if (r.parameter.estimate <= 0.0) {
        fail(place(path_, k[i]->source()),
             "key 'k' in " + in.name() + ": found " + shown(*k[i]) +
                 ", expected a rate constant > 0 (an initial estimate of 0 or below cannot be "
                 "fitted)");
      }
      r.named = names[i] != nullptr;
      r.parameter.name = r.named ? in.string_of(*names[i], "name") : "k" + std::to_string(index);
      if (r.named && r.parameter.name.empty())
        in.wrong(*names[i], "name", "a name that is not empty");
      if (fixed[i] != nullptr) r.parameter.fixed = in.boolean_of(*fixed[i], "fixed");
      if (bounds[i] != nullptr)
        r.parameter.bounds = read_bounds(in, *bounds[i], r.parameter.estimate);
      for (const FileReaction& other : reactions_) {
        if (other.reactant == r.reactant && other.product == r.product) {
          fail(place(path_, eq_node.source()),
               "reaction \"" + r.equation + "\" repeats reaction \"" + other.equation +
                   "\" (line " + std::to_string(other.where.begin.line) +
                   "): each reactant -> product pair may be given once");
        }
      }
      reactions_.push_back(std::move(r));
    }
  }

  std::pair<double, double> read_bounds(const TableReader& in,
                                        const toml::node& node,
                                        double k) const {
    const toml::array* pair = node.as_array();
    if (pair == nullptr || pair->size() != 2) {
      in.wrong(node, "bounds", "a pair [lower, upper]");
    }
    const double lower = in.number_of(*pair->get(0), "bounds");
    const double upper = in.number_of(*pair->get(1), "bounds");
    if (!(lower < upper)) {
      fail(place(path_, node.source()), "key 'bounds' in " + in.name() + ": found [" +
                                            std::to_string(lower) + ", " + std::to_string(upper) +
                                            "], expected lower < upper (swapped?)");
    }
    if (k < lower || k > upper) {
      fail(place(path_, node.source()), "key 'bounds' in " + in.name() +
                                            ": the bounds do not contain k (" + std::to_string(k) +
                                            "); the estimate must lie within them");
    }
    return {lower, upper};
  }

  Equation parse_equation(const std::string& equation, const toml::node& node) const {
    const std::string where = place(path_, node.source());
    const auto bad = [&](const std::string& why) {
      fail(where, "equation \"" + equation + "\" does not parse: " + why);
    };
    std::size_t arrow = equation.find("<=>");
    std::size_t length = 3;
    bool both = true;
    if (arrow == std::string::npos) {
      arrow = equation.find("->");
      length = 2;
      both = false;
    }
    if (arrow == std::string::npos) bad("expected \"reactant -> product\" or \"a <=> b\"");
    const std::string rest = equation.substr(arrow + length);
    if (rest.find("->") != std::string::npos || rest.find("<=") != std::string::npos) {
      bad("it has more than one arrow; give each reaction its own [[reactions]] entry");
    }
    const std::string left = trimmed(std::string_view(equation).substr(0, arrow));
    const std::string right = trimmed(rest);
    for (const std::string* side : {&left, &right}) {
      if (side->empty()) bad("a side of the arrow is empty");
      if (side->find_first_of(" \t+*") != std::string::npos) {
        bad("\"" + *side +
            "\" is not one species name: a first-order reaction has one "
            "reactant and one product");
      }
    }
    const int reactant = species_index(left);
    const int product = species_index(right);
    if (reactant == 0) unknown_species(where, "equation \"" + equation + "\"", left);
    if (product == 0) unknown_species(where, "equation \"" + equation + "\"", right);
    if (reactant == product) {
      fail(where, "equation \"" + equation + "\" turns \"" + left +
                      "\" into itself, which changes nothing; a reactant must differ from its "
                      "product");
    }
    return {reactant, product, both};
  }

  void read_fit() {
    const toml::node* node = root_.find("fit");
    if (node == nullptr) return;
    if (!node->is_table()) root_.wrong(*node, "fit", "a table ([fit] section)");
    const TableReader in(path_, *node->as_table(), "[fit]");
    in.only_keys({"method", "objective", "sigma_is_absolute"});
    if (const toml::node* m = in.find("method")) {
      const std::string method = in.string_of(*m, "method");
      static const std::map<std::string, problem::Method> kMethods = {
          {"exact", problem::Method::exact},
          {"bdf", problem::Method::bdf},
          {"explicit", problem::Method::explicit_rk},
          {"stiff", problem::Method::stiff}};
      const auto found = kMethods.find(method);
      if (found == kMethods.end()) in.wrong(*m, "method", "one of exact, bdf, explicit, stiff");
      out_.method = found->second;
    }
    if (const toml::node* o = in.find("objective")) {
      const std::string objective = in.string_of(*o, "objective");
      if (objective == "least-squares") {
        out_.objective = Objective::least_squares;
      } else if (objective == "damped") {
        out_.objective = Objective::damped;
      } else {
        in.wrong(*o, "objective", "least-squares or damped");
      }
    }
    if (const toml::node* s = in.find("sigma_is_absolute")) {
      out_.sigma_is_absolute = in.boolean_of(*s, "sigma_is_absolute");
    }
  }

  // The network and the rate constants; a name given to several reactions
  // is one constant, which they must describe alike.
  void assemble_network() {
    problem::Problem& p = out_.problem;
    p.num_eqns = static_cast<int>(p.component_names.size());
    p.num_parms = static_cast<int>(reactions_.size());
    for (const FileReaction& r : reactions_) {
      p.reactant.push_back(r.reactant);
      p.product.push_back(r.product);
      p.parameter.push_back(r.parameter.estimate);
      out_.reaction_names.push_back(r.parameter.name);
      out_.reaction_equations.push_back(r.equation);
      int index = 0;
      for (std::size_t q = 0; q < out_.parameters.size(); ++q) {
        if (out_.parameters[q].name == r.parameter.name) index = static_cast<int>(q) + 1;
      }
      if (index == 0) {
        out_.parameters.push_back(r.parameter);
        index = static_cast<int>(out_.parameters.size());
      } else if (!(out_.parameters[static_cast<std::size_t>(index - 1)] == r.parameter)) {
        fail(place(path_, r.where),
             "reaction \"" + r.equation + "\" shares the constant '" + r.parameter.name +
                 "' with an earlier reaction but gives it another k, fixed or bounds; a "
                 "shared constant is given alike in every reaction that names it");
      }
      out_.parameter_of.push_back(index);
    }
  }

  struct Column {
    int species = 0;  // 1-based
    bool sigma = false;
  };

  struct CsvData {
    std::vector<double> time;
    // Per point, per species (0-based species index): the value or missing,
    // and its own sigma (0 when none).
    std::vector<std::vector<std::optional<double>>> value;
    std::vector<std::vector<double>> sigma;
    std::vector<bool> measured;  // per species
  };

  struct FileExperiment {
    double time0 = 0.0;
    math::Vector initial;
    double absolute = 0.0;
    double relative = 0.0;
    bool has_error_model = false;
    CsvData data;
    std::string data_path;
  };

  void read_experiment(const toml::table& table, int e) {
    const TableReader in(path_, table, "experiment " + std::to_string(e) + " ([[experiments]])");
    in.only_keys({"name", "initial", "data", "time0", "sigma"});
    FileExperiment x;
    const toml::node* name = in.find("name");
    out_.experiment_names.push_back(name != nullptr ? in.string_of(*name, "name")
                                                    : "experiment " + std::to_string(e));
    x.initial = math::Vector(out_.problem.num_eqns, 0.0);
    if (const toml::node* initial = in.find("initial")) {
      if (!initial->is_table()) in.wrong(*initial, "initial", "a table { species = value, ... }");
      for (const auto& [key, value] : *initial->as_table()) {
        const std::string species(key.str());
        const int i = species_index(species);
        if (i == 0) unknown_species(place(path_, key.source()), "key 'initial'", species);
        x.initial(i) = in.number_of(value, "initial." + species);
      }
    }
    if (const toml::node* time0 = in.find("time0")) x.time0 = in.number_of(*time0, "time0");
    if (const toml::node* sigma = in.find("sigma")) {
      if (!sigma->is_table()) in.wrong(*sigma, "sigma", "a table { absolute = a, relative = r }");
      const TableReader model(path_, *sigma->as_table(),
                              "the sigma of experiment " + std::to_string(e));
      model.only_keys({"absolute", "relative"});
      for (const auto& [key, part] : std::vector<std::pair<std::string, double*>>{
               {"absolute", &x.absolute}, {"relative", &x.relative}}) {
        if (const toml::node* node = model.find(key)) {
          *part = model.number_of(*node, key);
          if (*part < 0.0) model.wrong(*node, key, "a number >= 0");
        }
      }
      if (x.absolute == 0.0 && x.relative == 0.0) {
        fail(place(path_, sigma->source()),
             "key 'sigma' in " + in.name() +
                 " gives every value a standard deviation of 0; give absolute or relative > 0");
      }
      x.has_error_model = true;
    }
    const toml::node& data = in.required("data", "the name of its CSV file");
    const std::string file = in.string_of(data, "data");
    const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
    x.data_path = (folder / file).string();
    x.data = read_csv(x.data_path, place(path_, data.source()), x.time0);
    out_.data_files.push_back(x.data_path);
    experiments_.push_back(std::move(x));
  }

  CsvData read_csv(const std::string& csv, const std::string& named_at, double time0) const {
    const std::optional<std::string> loaded = load_(csv);
    if (!loaded) {
      fail(named_at, "cannot read the data file \"" + csv + "\" (" +
                         std::error_code(errno, std::generic_category()).message() +
                         "); its name is taken relative to the problem file's folder");
    }
    const std::string& text = *loaded;
    const std::size_t n = out_.problem.component_names.size();
    CsvData d;
    d.measured.assign(n, false);
    std::vector<Column> columns;
    long line = 0;
    std::size_t start = 0;
    bool header = true;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string_view row(text.data() + start, end - start);
      start = end + 1;
      ++line;
      if (!row.empty() && row.back() == '\r') row.remove_suffix(1);
      if (trimmed(row).empty()) continue;
      std::vector<std::string> cells;
      std::size_t from = 0;
      while (true) {
        const std::size_t comma = row.find(',', from);
        cells.push_back(trimmed(row.substr(
            from, comma == std::string_view::npos ? std::string_view::npos : comma - from)));
        if (comma == std::string_view::npos) break;
        from = comma + 1;
      }
      if (header) {
        columns = read_header(csv, line, cells);
        header = false;
        continue;
      }
      read_row(csv, line, cells, columns, time0, d);
    }
    if (header) {
      fail(csv + ":1:1",
           "the data file is empty; expected a header line time,<species>,... "
           "and a row per time");
    }
    if (d.time.empty()) {
      fail(csv + ":" + std::to_string(line + 1) + ":1",
           "the data file has a header but no rows of data");
    }
    for (const Column& c : columns) {
      if (c.species != 0 && !c.sigma) d.measured[static_cast<std::size_t>(c.species - 1)] = true;
    }
    return d;
  }

  std::vector<Column> read_header(const std::string& csv,
                                  long line,
                                  const std::vector<std::string>& cells) const {
    if (cells[0] != "time") {
      fail(place(csv, line, 1), "the header's first cell is \"" + cells[0] +
                                    "\", expected \"time\" (a CSV starts with its header "
                                    "line time,<species>,...)");
    }
    std::vector<Column> columns(1);
    for (std::size_t c = 1; c < cells.size(); ++c) {
      const std::string& cell = cells[c];
      Column column;
      std::string species = cell;
      if (cell.ends_with("_sigma")) {
        column.sigma = true;
        species = cell.substr(0, cell.size() - 6);
      }
      column.species = species_index(species);
      const std::string where = place(csv, line, static_cast<long>(c) + 1);
      if (column.species == 0) unknown_species(where, "header cell \"" + cell + "\"", species);
      for (std::size_t b = 1; b < c; ++b) {
        if (cells[b] == cell)
          fail(where, "header cell \"" + cell + "\" repeats column " + std::to_string(b + 1));
      }
      columns.push_back(column);
    }
    bool any = false;
    for (const Column& column : columns) {
      if (column.species == 0 || !column.sigma) {
        any = any || column.species != 0;
        continue;
      }
      bool value_column = false;
      for (const Column& other : columns) {
        value_column = value_column || (other.species == column.species && !other.sigma);
      }
      if (!value_column) {
        fail(place(csv, line, 1),
             "column \"" +
                 out_.problem.component_names[static_cast<std::size_t>(column.species - 1)] +
                 "_sigma\" has no column of its values");
      }
    }
    if (!any) fail(place(csv, line, 1), "the header names no measured species");
    return columns;
  }

  // A cell's number, read as the data file reads its numbers (the same text
  // gives the same bits either way), but only plain decimal numbers.
  static std::optional<double> parse_number(const std::string& cell) {
    if (cell.empty() || cell.find_first_not_of("0123456789+-.eE") != std::string::npos) {
      return std::nullopt;
    }
    std::size_t end = 0;
    const ReadResult read = parse_value(cell, end);
    if (read.status != kReadOk || read.value.kind != Value::Kind::number || end != cell.size() ||
        !std::isfinite(read.value.number)) {
      return std::nullopt;
    }
    return read.value.number;
  }

  void read_row(const std::string& csv,
                long line,
                const std::vector<std::string>& cells,
                const std::vector<Column>& columns,
                double time0,
                CsvData& d) const {
    if (cells.size() != columns.size()) {
      fail(place(csv, line, 1), "the row has " + std::to_string(cells.size()) +
                                    " cells, but the header has " + std::to_string(columns.size()) +
                                    " columns");
    }
    const std::size_t n = out_.problem.component_names.size();
    std::vector<std::optional<double>> values(n);
    std::vector<double> sigmas(n, 0.0);
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const std::string where = place(csv, line, static_cast<long>(c) + 1);
      const std::string name =
          c == 0 ? std::string("time")
                 : out_.problem.component_names[static_cast<std::size_t>(columns[c].species - 1)] +
                       (columns[c].sigma ? "_sigma" : "");
      if (cells[c].empty() && c != 0) continue;  // a missing value
      const std::optional<double> x = parse_number(cells[c]);
      if (!x) {
        fail(
            where,
            "cell of column \"" + name + "\": found \"" + cells[c] + "\", expected a number" +
                (c == 0 ? " (every row needs its time)" : " or an empty cell for a missing value"));
      }
      if (c == 0) {
        if (*x < time0) {
          fail(where, "time " + cells[c] + " lies before the experiment's initial time " +
                          std::to_string(time0) + " (time0)");
        }
        if (!d.time.empty() && *x < d.time.back()) {
          fail(where, "time " + cells[c] + " comes after a later time " +
                          std::to_string(d.time.back()) + ": the rows must be in time order");
        }
        d.time.push_back(*x);
      } else if (columns[c].sigma) {
        if (*x <= 0.0) {
          fail(where, "cell of column \"" + name + "\": found " + cells[c] +
                          ", expected a standard deviation > 0");
        }
        sigmas[static_cast<std::size_t>(columns[c].species - 1)] = *x;
      } else {
        values[static_cast<std::size_t>(columns[c].species - 1)] = *x;
      }
    }
    d.value.push_back(std::move(values));
    d.sigma.push_back(std::move(sigmas));
  }

  void assemble_experiments(const toml::table& first) {
    problem::Problem& p = out_.problem;
    const std::size_t n = p.component_names.size();
    std::vector<bool> measured(n, false);
    for (const FileExperiment& x : experiments_) {
      for (std::size_t i = 0; i < n; ++i) measured[i] = measured[i] || x.data.measured[i];
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (measured[i]) p.meas_vars.push_back(static_cast<int>(i) + 1);
    }
    p.num_meas = p.meas_vars.size();
    p.num_exps = static_cast<int>(experiments_.size());
    p.init_vals = math::Matrix(p.num_exps, p.num_eqns);
    long values = 0;
    for (int e = 1; e <= p.num_exps; ++e) {
      const FileExperiment& x = experiments_[static_cast<std::size_t>(e - 1)];
      const int points = static_cast<int>(x.data.time.size());
      p.ti.push_back(x.time0);
      for (int i = 1; i <= p.num_eqns; ++i) p.init_vals(e, i) = x.initial(i);
      p.num_pts.push_back(points);
      math::Vector times;
      for (const double t : x.data.time) times.push_back(t);
      p.time.push_back(times);
      math::Matrix y(points, p.num_meas);
      math::Matrix w(points, p.num_meas);
      math::Matrix s(points, p.num_meas);
      int negative = 0;
      for (int i = 1; i <= points; ++i) {
        const std::size_t row = static_cast<std::size_t>(i - 1);
        for (int k = 1; k <= p.num_meas; ++k) {
          const std::size_t species = static_cast<std::size_t>(p.meas_vars(k) - 1);
          const std::optional<double> value = x.data.value[row][species];
          if (!value) continue;  // missing: 0, 0, 0
          double sigma = x.data.sigma[row][species];
          if (sigma == 0.0 && x.has_error_model) {
            sigma =
                std::sqrt(x.absolute * x.absolute + (x.relative * *value) * (x.relative * *value));
          } else if (sigma == 0.0) {
            sigma = 1.0;
          }
          if (!(sigma > 0.0) || !std::isfinite(1.0 / (sigma * sigma))) {
            fail(x.data_path + ":" + std::to_string(i + 1),
                 "the standard deviation of the " + p.component_names[species] + " value at time " +
                     std::to_string(x.data.time[row]) +
                     " is 0 or too small for a weight (a relative sigma of a measured 0?); give "
                     "the experiment an absolute sigma");
          }
          y(i, k) = *value;
          s(i, k) = sigma;
          w(i, k) = 1.0 / (sigma * sigma);
          if (*value < 0.0) ++negative;
          ++values;
        }
      }
      p.yexp.push_back(y);
      p.wf.push_back(w);
      p.sigma.push_back(s);
      out_.negative_values.push_back(negative);
    }
    long fitted = 0;
    for (const FileParameter& q : out_.parameters) fitted += q.fixed ? 0 : 1;
    if (values < fitted) {
      fail(place(path_, first.source()),
           "the experiments hold " + std::to_string(values) + " measured values, fewer than the " +
               std::to_string(fitted) + " rate constants to fit; add data or fix constants");
    }
  }

  std::string path_;
  TableReader root_;
  const CsvLoader& load_;
  ProblemFile out_;
  std::vector<FileReaction> reactions_;
  std::vector<FileExperiment> experiments_;
};

}  // namespace

std::optional<std::string> read_whole_file(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    errno = EISDIR;
    return std::nullopt;
  }
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return std::nullopt;
  std::ostringstream all;
  all << stream.rdbuf();
  if (stream.bad()) return std::nullopt;
  return std::move(all).str();
}

ProblemFile read_problem_text(const std::string& text,
                              const std::string& path,
                              const CsvLoader& load) {
  toml::table root;
  try {
    root = toml::parse(text, path);
  } catch (const toml::parse_error& error) {
    fail(place(path, error.source()), "not valid TOML: " + std::string(error.description()) +
                                          " (a missing quote, bracket or '='?)");
  }
  ProblemFileReader reader(path, root, load);
  return reader.read();
}

ProblemFile read_problem_file(const std::string& path) {
  const std::optional<std::string> text = read_whole_file(path);
  if (!text) {
    fail(path, "cannot read the problem file (" +
                   std::error_code(errno, std::generic_category()).message() + ")");
  }
  return read_problem_text(*text, path);
}

}  // namespace input
