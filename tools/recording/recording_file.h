/*
 * Takes the file one text line at a time, splits it at the commas and lets the first field choose
 * how the rest is read into a Recording. Order matters: the H line sets how many numbers an N line
 * must hold, B lines must come in node order, and N, A and S lines go to the frame opened by the
 * latest F line. A line that fails its checks adds a problem and reading goes on. read() returns
 * false only when the file cannot be opened, so a caller must also look at problems and at whether
 * frames is empty.
 */
#pragma once
// Reads a reaction recording (Limpwright_rec/rec_NNN.csv) back into plain records: the header,
// the skeleton (B), the points' nodes (P), the body model (C), the events (E) and the frames
// (F with its N, A and S lines). Lines that do not read as their kind are kept as problems, so
// that a broken file is reported rather than half read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace recfile {

// The text is the rest of the line after the time, commas included.
struct Event {
  std::uint32_t frame = 0, ms = 0;
  std::string text;
};

// The three vectors stay empty until their own line follows the F line, and read() takes a filled
// one as a sign that a second line of that kind has come.
struct Frame {
  std::uint32_t frame = 0, ms = 0;
  int state = 0, mode = -1;
  float strength = 0, balancedTime = 0, groundZ = 0, value = 0;
  float pos[3] = {}, facing[2] = {};
  float health = 0, timeStep = 0;
  std::vector<float> nodes;   // position, right, up of each node: nine numbers a node
  std::vector<float> points;  // 17 points of three
  std::vector<float> bodies;  // 12 bodies of two ends of three; empty outside the physics
};

struct Body {
  int a = 0, b = 0;
  float radius = 0;
};

// read() appends to these vectors and never clears them, so give it a fresh Recording. Without a
// good H line the numbers here stay zero.
struct Recording {
  std::string header;
  std::string ped;
  int model = 0, nodeCount = 0, weapon = 0, damage = 0, piece = 0, dead = 0;
  float health = 0;
  std::vector<int> boneIds, boneFlags;  // B, by node
  std::vector<int> pointNodes;          // P, by point
  std::vector<Body> bodies;             // C, by body
  std::vector<Event> events;
  std::vector<Frame> frames;
  std::vector<std::string> problems;  // "line N: why"
};

namespace detail {

// Empty fields are kept, so "a,,b" gives three, and an empty line gives one empty field. The
// result therefore has at least one element, which read() needs for f[0].
inline std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = line.find(',', at);
    out.push_back(line.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return out;
}

inline bool number(const std::string& s, double* out) {
  // strtod stops at once on an empty string, with end on its terminator, which the test below
  // would accept as a number.
  if (s.empty()) return false;
  char* end = nullptr;
  *out = std::strtod(s.c_str(), &end);
  return end && *end == 0;
}

// Fields [from, from + n) as floats; false when one does not read.
inline bool floats(const std::vector<std::string>& f, std::size_t from, std::size_t n,
                   std::vector<float>* out) {
  // The count must match exactly, so surplus fields fail the line as missing ones do.
  if (f.size() != from + n) return false;
  out->clear();
  for (std::size_t i = from; i < f.size(); ++i) {
    double v;
    if (!number(f[i], &v)) return false;
    out->push_back(static_cast<float>(v));
  }
  return true;
}

}  // namespace detail

inline bool read(const std::string& path, Recording* r, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  std::string line;
  int lineNo = 0;
  auto problem = [&](const char* why) {
    r->problems.push_back("line " + std::to_string(lineNo) + ": " + why);
  };
  int c;
  bool more = true;
  while (more) {
    // c is an int so that EOF stays distinct from every byte. A last line without a newline is
    // still handled, as more only ends the loop after it.
    line.clear();
    while ((c = std::fgetc(file)) != EOF && c != '\n') line += static_cast<char>(c);
    more = c != EOF;
    // Nothing after the final newline is not a line; an empty line earlier in the file is reported
    // as unknown.
    if (line.empty() && !more) break;
    ++lineNo;
    if (lineNo == 1) {
      // Stored even when the prefix is wrong, and the lines after it are still read.
      r->header = line;
      if (line.rfind("# Limpwright recording v1, ", 0) != 0) problem("not a recording header");
      continue;
    }
    const std::vector<std::string> f = detail::fields(line);
    const std::string& kind = f[0];
    std::vector<float> v;
    // Only three of the labels are compared; the values are then taken by position.
    if (kind == "H") {
      // H,ped,model,M,nodes,N,weapon,W,dmg,D,piece,P,dead,X,health,F
      if (f.size() != 16 || f[2] != "model" || f[4] != "nodes" || f[14] != "health") {
        problem("bad H line");
        continue;
      }
      r->ped = f[1];
      r->model = std::atoi(f[3].c_str());
      r->nodeCount = std::atoi(f[5].c_str());
      r->weapon = std::atoi(f[7].c_str());
      r->damage = std::atoi(f[9].c_str());
      r->piece = std::atoi(f[11].c_str());
      r->dead = std::atoi(f[13].c_str());
      r->health = static_cast<float>(std::atof(f[15].c_str()));
    } else if (kind == "B") {
      // The first number must equal the count of nodes read so far, so that a position in boneIds
      // is the node's number. After a rejected B line the count lags, and the higher numbers that
      // follow are rejected too.
      if (!detail::floats(f, 1, 3, &v) || static_cast<std::size_t>(v[0]) != r->boneIds.size()) {
        problem("bad B line");
        continue;
      }
      r->boneIds.push_back(static_cast<int>(v[1]));
      r->boneFlags.push_back(static_cast<int>(v[2]));
    } else if (kind == "P") {
      if (!detail::floats(f, 1, 2, &v)) {
        problem("bad P line");
        continue;
      }
      // The position comes from the order of the lines; v[0] only has to read as a number.
      r->pointNodes.push_back(static_cast<int>(v[1]));
    } else if (kind == "C") {
      if (!detail::floats(f, 1, 4, &v)) {
        problem("bad C line");
        continue;
      }
      r->bodies.push_back({static_cast<int>(v[1]), static_cast<int>(v[2]), v[3]});
    } else if (kind == "E") {
      if (f.size() < 4) {
        problem("bad E line");
        continue;
      }
      Event e;
      e.frame = static_cast<std::uint32_t>(std::strtoul(f[1].c_str(), nullptr, 10));
      e.ms = static_cast<std::uint32_t>(std::strtoul(f[2].c_str(), nullptr, 10));
      // Three commas plus the lengths of the first three fields: "E,12,400,end a,b" gives 1 + 2 +
      // 3 + 3 = 9, and the text is "end a,b".
      const std::size_t textAt = f[0].size() + f[1].size() + f[2].size() + 3;
      e.text = line.substr(textAt);
      r->events.push_back(e);
    } else if (kind == "F") {
      if (!detail::floats(f, 1, 15, &v)) {
        problem("bad F line");
        continue;
      }
      Frame fr;
      // Read again from the text, because a float holds whole numbers exactly only up to 16777216,
      // which in milliseconds is under five hours.
      fr.frame = static_cast<std::uint32_t>(std::strtoul(f[1].c_str(), nullptr, 10));
      fr.ms = static_cast<std::uint32_t>(std::strtoul(f[2].c_str(), nullptr, 10));
      fr.state = static_cast<int>(v[2]);
      fr.mode = static_cast<int>(v[3]);
      fr.strength = v[4];
      fr.balancedTime = v[5];
      fr.groundZ = v[6];
      fr.value = v[7];
      // v[k] is field k + 1 of the line, since the kind letter is not in v.
      for (int i = 0; i < 3; ++i) fr.pos[i] = v[8 + i];
      fr.facing[0] = v[11];
      fr.facing[1] = v[12];
      fr.health = v[13];
      fr.timeStep = v[14];
      r->frames.push_back(fr);
    } else if (kind == "N" || kind == "A" || kind == "S") {
      if (r->frames.empty()) {
        problem("a frame's line before its F line");
        continue;
      }
      Frame& fr = r->frames.back();
      // 51 is 17 points of three numbers, 72 is 12 bodies of two ends of three. The count for N
      // comes from the H line.
      const std::size_t n = kind == "N" ? static_cast<std::size_t>(r->nodeCount) * 9 : kind == "A" ? 51 : 72;
      std::vector<float>& into = kind == "N" ? fr.nodes : kind == "A" ? fr.points : fr.bodies;
      // A second line of the same kind for one frame is a problem, and the first one's numbers
      // stay.
      if (!into.empty() || !detail::floats(f, 1, n, &into)) problem(("bad " + kind + " line").c_str());
    } else {
      problem("unknown line");
    }
  }
  std::fclose(file);
  return true;
}

}  // namespace recfile
