// gen_board: writes a large, realistic board for timing whole runs.
//
//   gen_board DIR FRACTION SEED [YYYY-MM-DD]
//
// DIR receives config.dat, the main user file users.dat and eight conference
// files conf1.dat .. conf8.dat. Every user file holds FRACTION x 32,766
// records of 128 bytes (FRACTION 1, 0.5, 0.25 give the full, half and quarter
// boards; 4, 16 and 32 the same mix scaled up, 32 being about a million
// users). SEED makes the board reproducible. The dates in the records are
// placed relative to the given day (default 2026-12-23, the day the benchmark
// pins the clock to), so that the mix of idle, active and expired users is the
// same whatever day the board is made.
//
// The mix of the main user file: active users, idle users (purged), idle users
// below the lower level (kept), NEWUSER placeholders (purged), raised levels
// that have run out (demoted, some of them also purged) or not, empty slots of
// 31 blanks, records blanked by an earlier run and repeated names. The mix of
// each conference file: users of the main file (among them users the run will
// purge), orphaned names found nowhere in the main file, empty slots,
// " deleted user" marks and records blanked by an earlier run.
//
//   gen_board --activity DIR SEED [YYYY-MM-DD]
//
// Gives the board in DIR, as one run has left it, a day of the board's own activity in its
// main user file: about 1% of its records (users the run keeps, active and between the
// lower and the upper level) get a new Field02 and, for half of them, a new Field05, both
// fields a conference record takes from its user; about 0.5% (others of the same kind)
// last called one day more than MaxIdleDays ago, so that the next run purges them and
// blanks their conference records.
//
// A name is a first name, often a middle initial, and a last name. Boards
// larger than the full one need more names than that makes, so their middle
// part is often two initials ("JOHN K L SMITH"); boards up to the full one are
// made exactly as before.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "testing/board_bytes.h"

namespace {

constexpr int kFullRecords = 32766;
constexpr int kMaxScale = 32;
constexpr std::size_t kRecordSize = usermaint::testing::kRecordBytes;
constexpr int kConferences = 8;

// The run's settings written to config.dat.
constexpr int kMaxIdleDays = 180;
constexpr int kUpperLevel = 100;
constexpr int kLowerLevel = 10;
constexpr int kLevelDays = 90;
constexpr int kExpiredLevel = 30;

using usermaint::testing::Put;
using usermaint::testing::PutLevel;
namespace at = usermaint::testing::at;

// A 128-byte user record, built with the board helpers of the tests.
using Record = std::string;

// splitmix64: small, fast and the same on every platform.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
  // Uniform in [lo, hi].
  int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
  bool Chance(int per_mille) { return Below(1000) < per_mille; }
  template <typename T, std::size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[static_cast<std::size_t>(Below(static_cast<int>(N)))];
  }

 private:
  std::uint64_t state_;
};

constexpr std::string_view kFirstNames[] = {
    "JAMES",     "JOHN",      "ROBERT",   "MICHAEL",     "WILLIAM",   "DAVID",     "RICHARD",
    "CHARLES",   "JOSEPH",    "THOMAS",   "CHRISTOPHER", "DANIEL",    "PAUL",      "MARK",
    "DONALD",    "GEORGE",    "KENNETH",  "STEVEN",      "EDWARD",    "BRIAN",     "RONALD",
    "ANTHONY",   "KEVIN",     "JASON",    "MATTHEW",     "GARY",      "TIMOTHY",   "JOSE",
    "LARRY",     "JEFFREY",   "FRANK",    "SCOTT",       "ERIC",      "STEPHEN",   "ANDREW",
    "RAYMOND",   "GREGORY",   "JOSHUA",   "JERRY",       "DENNIS",    "WALTER",    "PATRICK",
    "PETER",     "HAROLD",    "DOUGLAS",  "HENRY",       "CARL",      "ARTHUR",    "RYAN",
    "ROGER",     "MARY",      "PATRICIA", "LINDA",       "BARBARA",   "ELIZABETH", "JENNIFER",
    "MARIA",     "SUSAN",     "MARGARET", "DOROTHY",     "LISA",      "NANCY",     "KAREN",
    "BETTY",     "HELEN",     "SANDRA",   "DONNA",       "CAROL",     "RUTH",      "SHARON",
    "MICHELLE",  "LAURA",     "SARAH",    "KIMBERLY",    "DEBORAH",   "JESSICA",   "SHIRLEY",
    "CYNTHIA",   "ANGELA",    "MELISSA",  "BRENDA",      "AMY",       "ANNA",      "REBECCA",
    "VIRGINIA",  "KATHLEEN",  "PAMELA",   "MARTHA",      "DEBRA",     "AMANDA",    "STEPHANIE",
    "CAROLYN",   "CHRISTINE", "MARIE",    "JANET",       "CATHERINE", "FRANCES",   "ANN",
    "JOYCE",     "DIANE",     "ALICE",    "JULIE",       "HEATHER",   "TERESA",    "DORIS",
    "GLORIA",    "EVELYN",    "JEAN",     "CHERYL",      "MILDRED",   "KATHERINE", "JOAN",
    "ASHLEY",    "JUDITH",    "ROSE",     "JANICE",      "KELLY",     "NICOLE",    "JUDY",
    "CHRISTINA",
};

constexpr std::string_view kLastNames[] = {
    "SMITH",     "JOHNSON",   "WILLIAMS",  "BROWN",      "JONES",      "MILLER",    "DAVIS",
    "GARCIA",    "RODRIGUEZ", "WILSON",    "MARTINEZ",   "ANDERSON",   "TAYLOR",    "THOMAS",
    "HERNANDEZ", "MOORE",     "MARTIN",    "JACKSON",    "THOMPSON",   "WHITE",     "LOPEZ",
    "LEE",       "GONZALEZ",  "HARRIS",    "CLARK",      "LEWIS",      "ROBINSON",  "WALKER",
    "PEREZ",     "HALL",      "YOUNG",     "ALLEN",      "SANCHEZ",    "WRIGHT",    "KING",
    "SCOTT",     "GREEN",     "BAKER",     "ADAMS",      "NELSON",     "HILL",      "RAMIREZ",
    "CAMPBELL",  "MITCHELL",  "ROBERTS",   "CARTER",     "PHILLIPS",   "EVANS",     "TURNER",
    "TORRES",    "PARKER",    "COLLINS",   "EDWARDS",    "STEWART",    "FLORES",    "MORRIS",
    "NGUYEN",    "MURPHY",    "RIVERA",    "COOK",       "ROGERS",     "MORGAN",    "PETERSON",
    "COOPER",    "REED",      "BAILEY",    "BELL",       "GOMEZ",      "KELLY",     "HOWARD",
    "WARD",      "COX",       "DIAZ",      "RICHARDSON", "WOOD",       "WATSON",    "BROOKS",
    "BENNETT",   "GRAY",      "JAMES",     "REYES",      "CRUZ",       "HUGHES",    "PRICE",
    "MYERS",     "LONG",      "FOSTER",    "SANDERS",    "ROSS",       "MORALES",   "POWELL",
    "SULLIVAN",  "RUSSELL",   "ORTIZ",     "JENKINS",    "GUTIERREZ",  "PERRY",     "BUTLER",
    "BARNES",    "FISHER",    "HENDERSON", "COLEMAN",    "SIMMONS",    "PATTERSON", "JORDAN",
    "REYNOLDS",  "HAMILTON",  "GRAHAM",    "KIM",        "GONZALES",   "ALEXANDER", "RAMOS",
    "WALLACE",   "GRIFFIN",   "WEST",      "COLE",       "HAYES",      "CHAVEZ",    "GIBSON",
    "BRYANT",    "ELLIS",     "STEVENS",   "MURRAY",     "FORD",       "MARSHALL",  "OWENS",
    "MCDONALD",  "HARRISON",  "RUIZ",      "KENNEDY",    "WELLS",      "ALVAREZ",   "WOODS",
    "MENDOZA",   "CASTILLO",  "OLSON",     "WEBB",       "WASHINGTON", "TUCKER",    "FREEMAN",
    "BURNS",     "HENRY",     "VASQUEZ",   "SNYDER",     "SIMPSON",    "CRAWFORD",  "JIMENEZ",
    "PORTER",    "MASON",     "SHAW",      "GORDON",     "WAGNER",     "HUNTER",    "ROMERO",
    "HICKS",     "DIXON",     "HUNT",      "PALMER",     "ROBERTSON",  "BLACK",     "HOLMES",
    "STONE",     "MEYER",     "BOYD",      "MILLS",      "WARREN",     "FOX",
};

constexpr std::string_view kCities[] = {
    "PORTLAND, OR",  "SEATTLE, WA",   "TACOMA, WA",    "EUGENE, OR",    "SALEM, OR",
    "BOISE, ID",     "SPOKANE, WA",   "VANCOUVER, WA", "BEAVERTON, OR", "GRESHAM, OR",
    "HILLSBORO, OR", "OLYMPIA, WA",   "BELLEVUE, WA",  "EVERETT, WA",   "MEDFORD, OR",
    "BEND, OR",      "CORVALLIS, OR", "ALBANY, OR",    "YAKIMA, WA",    "SACRAMENTO, CA",
    "SAN JOSE, CA",  "RENO, NV",      "DENVER, CO",    "PHOENIX, AZ",
};

constexpr std::string_view kPasswordWords[] = {
    "MOONBEAM", "RAPTOR",  "GANDALF", "ZEPPELIN", "MODEM",  "FALCON", "SECRET", "TURBO",
    "ORANGE",   "PHOENIX", "CASCADE", "RAINIER",  "COBALT", "DRAGON", "SPRITE", "ZORK",
};

std::string PaddedName(std::string_view text) {
  return usermaint::testing::Padded(std::string(text), at::kName.width);
}

using Day = std::chrono::sys_days;

Day ParseDay(const char* text) {
  int y = 0;
  unsigned m = 0, d = 0;
  if (std::sscanf(text, "%d-%u-%u", &y, &m, &d) != 3) {
    std::fprintf(stderr, "gen_board: bad date %s (want YYYY-MM-DD)\n", text);
    std::exit(2);
  }
  std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
  if (!ymd.ok()) {
    std::fprintf(stderr, "gen_board: bad date %s\n", text);
    std::exit(2);
  }
  return Day{ymd};
}

// LastOn text "mm-dd-yy hh:mm" for a call `days_ago` days before today.
void PutLastOn(Record& r, Day today, int days_ago, Rng& rng) {
  std::chrono::year_month_day ymd{today - std::chrono::days{days_ago}};
  char text[32];
  std::snprintf(text, sizeof text, "%02u-%02u-%02d %02d:%02d", static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(ymd.year()) % 100, rng.Below(24),
                rng.Below(60));
  Put(r, at::kLastOn, text);
}

// LevelDate: the packed date word (year - 1980, month, day), high byte first.
void PutLevelDate(Record& r, Day today, int days_ago) {
  std::chrono::year_month_day ymd{today - std::chrono::days{days_ago}};
  int year = std::clamp(static_cast<int>(ymd.year()), 1980, 2107);
  Put(r, at::kLevelDate,
      usermaint::testing::LevelDate(year, static_cast<int>(static_cast<unsigned>(ymd.month())),
                                    static_cast<int>(static_cast<unsigned>(ymd.day()))));
}

// Everything of a user record but its name, level and dates: the two copied texts, the
// other bytes of Field04 and the kept fields, filled as a board might hold them.
void FillDetails(Record& r, Rng& rng) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%d", std::string(rng.Pick(kPasswordWords)).c_str(),
                rng.Below(100));
  Put(r, at::kField02, text);
  std::snprintf(text, sizeof text, "%03d%03d%04d", rng.Between(200, 999), rng.Between(200, 999),
                rng.Below(10000));
  Put(r, {at::kField04.offset, 10}, text);
  Put(r, {at::kLevelDate.offset + 2, 2}, rng.Chance(500) ? "  " : "01");
  Put(r, at::kField05, rng.Pick(kCities));
  static constexpr std::string_view kFlags[] = {"YYN", "NNY", "YNN", "NYY"};
  Put(r, {at::kField06.offset, 3}, rng.Pick(kFlags));
  for (int c = 0; c < 4; ++c) {
    std::uint32_t v = static_cast<std::uint32_t>(rng.Below(c == 0 ? 5000 : 400));
    for (int b = 0; b < 4; ++b) {
      r[at::kField06.offset + 3 + static_cast<std::size_t>(4 * c + b)] =
          static_cast<char>((v >> (8 * b)) & 0xFF);
    }
  }
  for (std::size_t i = at::kField12.offset; i < kRecordSize; ++i) {
    r[i] = static_cast<char>(rng.Below(8));
  }
}

std::string RandomName(Rng& rng, bool two_initials) {
  std::string name(rng.Pick(kFirstNames));
  int middle = rng.Below(30);
  if (middle < 26) {
    name += ' ';
    name += static_cast<char>('A' + middle);
    int second = two_initials ? rng.Below(30) : 26;
    if (second < 26) {
      name += ' ';
      name += static_cast<char>('A' + second);
    }
  }
  name += ' ';
  name += rng.Pick(kLastNames);
  return PaddedName(name);
}

// A name found in neither `used` nor `avoid`; it is added to `used`.
std::string UniqueName(Rng& rng, std::unordered_set<std::string>& used,
                       const std::unordered_set<std::string>& avoid, bool two_initials) {
  for (;;) {
    std::string name = RandomName(rng, two_initials);
    if (!avoid.contains(name) && used.insert(name).second) return name;
  }
}

struct MainCounts {
  int active = 0, idle = 0, idle_low = 0, newuser = 0, raised_kept = 0, expired_idle = 0,
      expired_active = 0, empty = 0, blanked = 0, repeated = 0;
};

struct ConfCounts {
  int user = 0, orphan = 0, empty = 0, deleted = 0, blanked = 0;
};

void WriteFile(const std::filesystem::path& path, const std::vector<Record>& records) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  for (const Record& r : records) {
    if (std::fwrite(r.data(), 1, r.size(), f) != r.size()) {
      std::perror(path.c_str());
      std::exit(1);
    }
  }
  if (std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

std::vector<Record> ReadFile(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::vector<Record> records;
  Record r(kRecordSize, '\0');
  while (std::fread(r.data(), 1, kRecordSize, f) == kRecordSize) records.push_back(r);
  std::fclose(f);
  return records;
}

// Days from the record's LastOn ("mm-dd-yy", a year of this century) to `today`; a large
// number when the text is no date.
int DaysSinceLastCall(const Record& r, Day today) {
  unsigned m = 0, d = 0;
  int y = 0;
  const std::string text = r.substr(at::kLastOn.offset, 8);
  if (std::sscanf(text.c_str(), "%2u-%2u-%2d", &m, &d, &y) != 3) return 1 << 30;
  std::chrono::year_month_day ymd{std::chrono::year{2000 + y}, std::chrono::month{m},
                                  std::chrono::day{d}};
  if (!ymd.ok()) return 1 << 30;
  return static_cast<int>((today - Day{ymd}).count());
}

// A user the run keeps as it is: a real name, between the lower and the upper level, and a
// last call well inside MaxIdleDays.
bool KeptAsIs(const Record& r, Day today) {
  const unsigned char first = static_cast<unsigned char>(r[0]);
  if (first < 'A' || first > 'Z' || r.starts_with("NEWUSER")) return false;
  const int level =
      static_cast<std::int16_t>(static_cast<unsigned char>(r[at::kSecLevel.offset]) |
                                static_cast<unsigned char>(r[at::kSecLevel.offset + 1]) << 8);
  if (level < kLowerLevel || level >= kUpperLevel) return false;
  const int idle = DaysSinceLastCall(r, today);
  return idle >= 0 && idle <= kMaxIdleDays - 2;
}

int ApplyActivity(const std::filesystem::path& dir, std::uint64_t seed, Day today) {
  const std::filesystem::path path = dir / "users.dat";
  std::vector<Record> main_file = ReadFile(path);
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < main_file.size(); ++i) {
    if (KeptAsIs(main_file[i], today)) kept.push_back(i);
  }
  Rng rng(seed ^ 0x6E6967687431ULL);
  for (std::size_t i = kept.size(); i > 1; --i) {
    std::swap(kept[i - 1], kept[static_cast<std::size_t>(rng.Below(static_cast<int>(i)))]);
  }
  const std::size_t changed = main_file.size() / 100;
  const std::size_t idle = main_file.size() / 200;
  if (changed + idle > kept.size()) {
    std::fprintf(stderr, "gen_board: %s: too few users for a day's activity\n", path.c_str());
    return 1;
  }
  std::size_t new_city = 0;
  for (std::size_t k = 0; k < changed; ++k) {
    Record& r = main_file[kept[k]];
    char text[32];
    std::snprintf(text, sizeof text, "%s%d", std::string(rng.Pick(kPasswordWords)).c_str(),
                  100 + rng.Below(900));  // three digits: never the old text
    Put(r, at::kField02, text);
    if (rng.Chance(500)) {
      Put(r, at::kField05, "NEW " + std::string(rng.Pick(kCities)));
      ++new_city;
    }
  }
  for (std::size_t k = changed; k < changed + idle; ++k) {
    PutLastOn(main_file[kept[k]], today, kMaxIdleDays + 1, rng);
  }
  WriteFile(path, main_file);
  std::printf(
      "%s: a day's activity: %zu users with a new Field02 (%zu also a new Field05), %zu "
      "newly idle\n",
      dir.c_str(), changed, new_city, idle);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--activity") == 0) {
    if (argc < 4 || argc > 5) {
      std::fprintf(stderr, "usage: gen_board --activity DIR SEED [YYYY-MM-DD]\n");
      return 2;
    }
    return ApplyActivity(argv[2], std::strtoull(argv[3], nullptr, 10),
                         ParseDay(argc == 5 ? argv[4] : "2026-12-23"));
  }
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr,
                 "usage: gen_board DIR FRACTION SEED [YYYY-MM-DD]\n"
                 "       gen_board --activity DIR SEED [YYYY-MM-DD]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const double fraction = std::strtod(argv[2], nullptr);
  const std::uint64_t seed = std::strtoull(argv[3], nullptr, 10);
  const Day today = ParseDay(argc == 5 ? argv[4] : "2026-12-23");
  const long n = std::lround(kFullRecords * fraction);
  if (n < 1 || n > kMaxScale * kFullRecords) {
    std::fprintf(stderr, "gen_board: FRACTION must give 1 to %d records\n",
                 kMaxScale * kFullRecords);
    return 2;
  }
  const auto count = static_cast<std::size_t>(n);
  const bool two_initials = n > kFullRecords;
  std::filesystem::create_directories(dir);
  Rng rng(seed);

  // Main user file.
  std::unordered_set<std::string> main_names;
  const std::unordered_set<std::string> none;
  std::vector<Record> main_file(count);
  std::vector<std::size_t> named;  // records with a real user name
  MainCounts mc;
  for (std::size_t i = 0; i < count; ++i) {
    Record& r = main_file[i];
    r.assign(kRecordSize, ' ');
    FillDetails(r, rng);
    int roll = rng.Below(1000);
    std::string name;
    int level = 0;
    int idle_days = 0;
    int level_age = rng.Between(0, 2000);
    if (roll < 30) {  // blanked by an earlier run
      r = usermaint::testing::BlankBytes();
      ++mc.blanked;
      continue;
    }
    if (roll < 40) {  // empty slot: 31 blanks, old call date
      name = PaddedName("");
      level = 20;
      idle_days = rng.Between(kMaxIdleDays + 1, 900);
      ++mc.empty;
    } else if (roll < 60) {  // NEWUSER placeholder, left by an aborted logon
      char text[32];
      std::snprintf(text, sizeof text, rng.Chance(500) ? "NEWUSER" : "NEWUSER%d", rng.Below(10000));
      name = PaddedName(text);
      level = rng.Chance(500) ? 10 : 120;
      idle_days = rng.Between(0, 400);
      ++mc.newuser;
    } else if (roll < 70 && !named.empty()) {  // the same name again, further down
      const Record& first =
          main_file[named[static_cast<std::size_t>(rng.Below(static_cast<int>(named.size())))]];
      name = first.substr(at::kName.offset, at::kName.width);
      level = rng.Between(kLowerLevel, kUpperLevel - 1);
      idle_days = rng.Between(0, 600);
      ++mc.repeated;
    } else {
      name = UniqueName(rng, main_names, none, two_initials);
      if (roll < 290) {  // idle: purged
        level = rng.Between(kLowerLevel, kUpperLevel - 1);
        idle_days = rng.Between(kMaxIdleDays + 1, 1500);
        ++mc.idle;
      } else if (roll < 340) {  // idle but below the lower level: kept
        level = rng.Between(0, kLowerLevel - 1);
        idle_days = rng.Between(kMaxIdleDays + 1, 1500);
        ++mc.idle_low;
      } else if (roll < 360) {  // raised level run out, idle: demoted and purged
        level = rng.Between(kUpperLevel, 255);
        level_age = rng.Between(kLevelDays + 2, 1500);
        idle_days = rng.Between(kMaxIdleDays + 1, 900);
        ++mc.expired_idle;
      } else if (roll < 380) {  // raised level run out, active: demoted, kept
        level = rng.Between(kUpperLevel, 255);
        level_age = rng.Between(kLevelDays + 2, 1500);
        idle_days = rng.Between(0, kMaxIdleDays - 2);
        ++mc.expired_active;
      } else if (roll < 420) {  // raised level still running: kept however idle
        level = rng.Between(kUpperLevel, 255);
        level_age = rng.Between(0, kLevelDays - 2);
        idle_days = rng.Between(0, 400);
        ++mc.raised_kept;
      } else {  // active
        level = rng.Between(kLowerLevel, kUpperLevel - 1);
        idle_days = rng.Between(0, kMaxIdleDays - 2);
        ++mc.active;
      }
      named.push_back(i);
    }
    Put(r, at::kName, name);
    PutLevel(r, static_cast<std::int16_t>(level));
    PutLevelDate(r, today, level_age);
    PutLastOn(r, today, idle_days, rng);
  }
  WriteFile(dir / "users.dat", main_file);

  // Names of users long gone from the main file but still listed in
  // conferences; the same gone user often shows up in several conferences.
  std::unordered_set<std::string> orphan_set;
  std::vector<std::string> orphans;
  const std::size_t orphan_pool = std::max<std::size_t>(1, count / 10);
  for (std::size_t i = 0; i < orphan_pool; ++i) {
    orphans.push_back(UniqueName(rng, orphan_set, main_names, two_initials));
  }

  // Conference files.
  const std::string deleted = PaddedName(" deleted user");
  std::vector<ConfCounts> ccs(kConferences);
  for (int c = 0; c < kConferences; ++c) {
    // Members in the order they joined: a random selection of main users.
    std::vector<std::size_t> members = named;
    for (std::size_t i = members.size(); i > 1; --i) {
      std::swap(members[i - 1], members[static_cast<std::size_t>(rng.Below(static_cast<int>(i)))]);
    }
    std::size_t next_member = 0;
    std::vector<Record> conf(count);
    ConfCounts& cc = ccs[static_cast<std::size_t>(c)];
    for (std::size_t i = 0; i < count; ++i) {
      Record& r = conf[i];
      r.assign(kRecordSize, ' ');
      FillDetails(r, rng);
      int roll = rng.Below(1000);
      std::string name;
      if (roll < 20) {
        r = usermaint::testing::BlankBytes();
        ++cc.blanked;
        continue;
      }
      if (roll < 100) {
        name = PaddedName("");
        ++cc.empty;
      } else if (roll < 140) {
        name = deleted;
        ++cc.deleted;
      } else if (roll < 220 || next_member == members.size()) {
        name = orphans[static_cast<std::size_t>(rng.Below(static_cast<int>(orphans.size())))];
        ++cc.orphan;
      } else {
        // A member: the conference's own, possibly stale, copy of the user.
        const Record& m = main_file[members[next_member++]];
        r.replace(0, at::kLastOn.offset, m, 0, at::kLastOn.offset);
        if (rng.Chance(400)) PutLevel(r, static_cast<std::int16_t>(rng.Between(0, 255)));
        if (rng.Chance(200)) PutLevelDate(r, today, rng.Between(0, 3000));
        PutLastOn(r, today, rng.Between(0, 1200), rng);
        ++cc.user;
        continue;
      }
      Put(r, at::kName, name);
      PutLevel(r, static_cast<std::int16_t>(rng.Between(0, 255)));
      PutLevelDate(r, today, rng.Between(0, 3000));
      PutLastOn(r, today, rng.Between(0, 1500), rng);
    }
    WriteFile(dir / ("conf" + std::to_string(c + 1) + ".dat"), conf);
  }

  // config.dat: eight header items and the conference paths, CR LF lines.
  std::FILE* cfg = std::fopen((dir / "config.dat").c_str(), "wb");
  if (cfg == nullptr) {
    std::perror("config.dat");
    return 1;
  }
  std::fprintf(cfg, "%d\r\n%d\r\n%d\r\n%d\r\nT\r\n%d\r\n%d\r\nusers.dat\r\n", kConferences,
               kMaxIdleDays, kUpperLevel, kLowerLevel, kLevelDays, kExpiredLevel);
  for (int c = 1; c <= kConferences; ++c) std::fprintf(cfg, "conf%d.dat\r\n", c);
  if (std::fclose(cfg) != 0) {
    std::perror("config.dat");
    return 1;
  }

  std::printf(
      "%s: %zu records per file; main: %d active, %d idle, %d idle below level %d, %d NEWUSER, "
      "%d raised kept, %d expired+idle, %d expired+active, %d empty, %d blanked, %d repeated "
      "names\n",
      dir.c_str(), count, mc.active, mc.idle, mc.idle_low, kLowerLevel, mc.newuser, mc.raised_kept,
      mc.expired_idle, mc.expired_active, mc.empty, mc.blanked, mc.repeated);
  ConfCounts sum;
  for (const ConfCounts& cc : ccs) {
    sum.user += cc.user;
    sum.orphan += cc.orphan;
    sum.empty += cc.empty;
    sum.deleted += cc.deleted;
    sum.blanked += cc.blanked;
  }
  std::printf(
      "%s: %d conferences: %d member records, %d orphaned, %d empty, %d deleted user, %d "
      "blanked\n",
      dir.c_str(), kConferences, sum.user, sum.orphan, sum.empty, sum.deleted, sum.blanked);
  return 0;
}
