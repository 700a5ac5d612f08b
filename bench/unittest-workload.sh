# shellcheck shell=bash disable=SC2154
# The unittest workload of bench-common.sh, which sources this file (and sets
# `project`); never run.

# write_unittest_sources <count> [<weight>...]: <count> unit-test sources on the
# doctest single header (Debian's doctest-dev, installed with apt-get when
# absent): test_main.cpp defines the framework's main, and every other source
# tests ordinary code of its own (text helpers, a cache, a ledger read with
# <regex>, interval sets) with TEST_CASEs, SUBCASEs, REQUIREs and CHECKs, as a
# project's unit tests do. Source i with a weight w above 1 (the i-th weight
# given) has w - 1 more template test cases.
write_unittest_sources() {
    if ! dpkg -s doctest-dev >/dev/null 2>&1; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends doctest-dev >/dev/null 2>&1 || {
            echo "the unittest workload needs doctest.h (the Debian package doctest-dev), which could not be installed" >&2
            exit 1
        }
    fi
    count="$1"
    shift
    local weights=("$@") kinds=(strings lru_cache ledger intervals) i k name
    write_unittest_main >"$project/test_main.cpp"
    sources=(test_main.cpp)
    for i in $(seq 2 "$count"); do
        name="${kinds[$(((i - 2) % 4))]}"
        {
            "write_unittest_$name" "$i"
            for k in $(seq 2 "${weights[$((i - 1))]:-1}"); do
                write_unittest_extra "$i" "$k"
            done
        } >"$project/${name}_test$i.cpp"
        sources+=("${name}_test$i.cpp")
    done
}
write_unittest_main() {
    cat <<'SOURCE'
// The test runner: doctest's own main.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <string>

TEST_CASE("the runner runs")
{
    const std::string name = "runner";
    CHECK(name.size() == 6);
}
SOURCE
}
write_unittest_strings() {
    cat <<SOURCE
#include <doctest/doctest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

namespace text$1
{
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator))
        parts.push_back(part);
    if (!text.empty() && text.back() == separator)
        parts.emplace_back();
    return parts;
}

std::string join(const std::vector<std::string>& parts, const std::string& separator)
{
    std::ostringstream out;
    for (std::size_t k = 0; k < parts.size(); ++k)
        out << (k ? separator : "") << parts[k];
    return out.str();
}

std::string trim(const std::string& text)
{
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    auto first = std::find_if(text.begin(), text.end(), notSpace);
    auto last = std::find_if(text.rbegin(), text.rend(), notSpace).base();
    return first < last ? std::string(first, last) : std::string();
}
} // namespace text$1

TEST_CASE("split $1 cuts a text at its separators")
{
    using text$1::split;
    SUBCASE("plain fields")
    {
        const auto parts = split("a,b,c", ',');
        REQUIRE(parts.size() == 3);
        CHECK(parts[0] == "a");
        CHECK(parts[2] == "c");
    }
    SUBCASE("empty fields are kept")
    {
        const auto parts = split(",x,", ',');
        REQUIRE(parts.size() == 3);
        CHECK(parts[0].empty());
        CHECK(parts[2].empty());
    }
    SUBCASE("a text without the separator is one field")
    {
        CHECK(split("word", ',') == std::vector<std::string>{"word"});
    }
}

TEST_CASE("join $1 undoes split")
{
    for (const std::string text : {"a,b", "one,,three", "$1"})
        CHECK(text$1::join(text$1::split(text, ','), ",") == text);
}

TEST_CASE("trim $1 drops the blanks around a text")
{
    CHECK(text$1::trim("  padded\t") == "padded");
    CHECK(text$1::trim(" \n ").empty());
    CHECK(text$1::trim("inner space") == "inner space");
}
SOURCE
}
write_unittest_lru_cache() {
    cat <<SOURCE
#include <doctest/doctest.h>

#include <functional>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace cache$1
{
template <typename Key, typename Value> class LruCache
{
public:
    explicit LruCache(std::size_t capacityValue) : capacity(capacityValue) {}

    std::optional<Value> get(const Key& key)
    {
        auto found = index.find(key);
        if (found == index.end())
            return std::nullopt;
        order.splice(order.begin(), order, found->second);
        return found->second->second;
    }

    void put(const Key& key, Value value)
    {
        if (auto found = index.find(key); found != index.end())
        {
            found->second->second = std::move(value);
            order.splice(order.begin(), order, found->second);
            return;
        }
        order.emplace_front(key, std::move(value));
        index[key] = order.begin();
        if (order.size() > capacity)
        {
            index.erase(order.back().first);
            order.pop_back();
        }
    }

    std::size_t size() const { return order.size(); }

private:
    std::size_t capacity;
    std::list<std::pair<Key, Value>> order;
    std::unordered_map<Key, typename std::list<std::pair<Key, Value>>::iterator> index;
};

template <typename Key, typename Value>
Value getOrMake(LruCache<Key, Value>& cache, const Key& key, const std::function<Value(const Key&)>& make)
{
    if (auto value = cache.get(key))
        return *value;
    Value made = make(key);
    cache.put(key, made);
    return made;
}
} // namespace cache$1

TEST_CASE("an LRU cache $1 keeps the entries used last")
{
    cache$1::LruCache<std::string, int> cache(2);
    cache.put("one", 1);
    cache.put("two", 2);
    SUBCASE("a look-up refreshes an entry")
    {
        REQUIRE(cache.get("one") == 1);
        cache.put("three", 3);
        CHECK(cache.get("one").has_value());
        CHECK_FALSE(cache.get("two").has_value());
    }
    SUBCASE("a new entry pushes out the oldest")
    {
        cache.put("three", 3);
        CHECK(cache.size() == 2);
        CHECK_FALSE(cache.get("one").has_value());
        CHECK(cache.get("three") == 3);
    }
    SUBCASE("putting a key again replaces its value")
    {
        cache.put("one", 11);
        CHECK(cache.get("one") == 11);
        CHECK(cache.size() == 2);
    }
}

TEST_CASE("getOrMake $1 makes a value once")
{
    cache$1::LruCache<int, std::string> cache(4);
    int made = 0;
    const std::function<std::string(const int&)> make = [&made](const int& key)
    {
        ++made;
        return std::to_string(key * $1);
    };
    CHECK(cache$1::getOrMake(cache, 3, make) == std::to_string(3 * $1));
    CHECK(cache$1::getOrMake(cache, 3, make) == std::to_string(3 * $1));
    CHECK(made == 1);
}
SOURCE
}
write_unittest_ledger() {
    cat <<SOURCE
#include <doctest/doctest.h>

#include <map>
#include <numeric>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ledger$1
{
class Ledger
{
public:
    // Reads lines "<account> <+|-><amount>", one entry a line; empty lines are skipped.
    static Ledger parse(const std::string& text)
    {
        static const std::regex entryLine("^[[:space:]]*([A-Za-z_][A-Za-z0-9_]*)[[:space:]]+([+-][0-9]+)[[:space:]]*$");
        Ledger ledger;
        std::istringstream lines(text);
        std::string line;
        int number = 0;
        while (std::getline(lines, line))
        {
            ++number;
            if (line.empty())
                continue;
            std::smatch match;
            if (!std::regex_match(line, match, entryLine))
                throw std::invalid_argument("line " + std::to_string(number) + " is no entry");
            ledger.add(match[1], std::stol(match[2]));
        }
        return ledger;
    }

    void add(const std::string& account, long amount) { entries[account].push_back(amount); }

    long balance(const std::string& account) const
    {
        auto found = entries.find(account);
        return found == entries.end() ? 0 : std::accumulate(found->second.begin(), found->second.end(), 0L);
    }

    std::set<std::string> accounts() const
    {
        std::set<std::string> names;
        for (const auto& entry : entries)
            names.insert(entry.first);
        return names;
    }

private:
    std::map<std::string, std::vector<long>> entries;
};
} // namespace ledger$1

TEST_CASE("a ledger $1 reads its entries")
{
    const auto ledger = ledger$1::Ledger::parse("rent -700\nsalary +2500\n\nrent -700\nfood -$1\n");
    SUBCASE("a balance adds up the account's entries")
    {
        CHECK(ledger.balance("rent") == -1400);
        CHECK(ledger.balance("salary") == 2500);
        CHECK(ledger.balance("food") == -$1);
    }
    SUBCASE("an account without entries holds nothing")
    {
        CHECK(ledger.balance("travel") == 0);
    }
    SUBCASE("every account is listed once")
    {
        REQUIRE(ledger.accounts().size() == 3);
        CHECK(*ledger.accounts().begin() == "food");
    }
}

TEST_CASE("a ledger $1 refuses what is no entry")
{
    CHECK_THROWS_AS(ledger$1::Ledger::parse("rent 700x\n"), std::invalid_argument);
    CHECK_THROWS_WITH(ledger$1::Ledger::parse("ok +1\n= 5\n"), "line 2 is no entry");
    CHECK_NOTHROW(ledger$1::Ledger::parse(""));
}
SOURCE
}
write_unittest_intervals() {
    cat <<SOURCE
#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>
#include <vector>

namespace intervals$1
{
template <typename T> using Interval = std::pair<T, T>;

// Merges the intervals that overlap or touch; the result is sorted.
template <typename T> std::vector<Interval<T>> merge(std::vector<Interval<T>> intervals)
{
    std::sort(intervals.begin(), intervals.end());
    std::vector<Interval<T>> merged;
    for (const auto& interval : intervals)
    {
        if (!merged.empty() && interval.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, interval.second);
        else
            merged.push_back(interval);
    }
    return merged;
}

template <typename T> T covered(const std::vector<Interval<T>>& intervals)
{
    const auto merged = merge(intervals);
    return std::accumulate(merged.begin(), merged.end(), T{}, [](T sum, const Interval<T>& interval)
                           { return sum + (interval.second - interval.first); });
}
} // namespace intervals$1

TEST_CASE_TEMPLATE("intervals $1 merge", T, int, long, double)
{
    using intervals$1::merge;
    using Intervals = std::vector<intervals$1::Interval<T>>;
    SUBCASE("overlapping ones become one")
    {
        const Intervals merged = merge(Intervals{{T(1), T(4)}, {T(3), T(6)}});
        REQUIRE(merged.size() == 1);
        CHECK(merged[0].second == T(6));
    }
    SUBCASE("apart ones stay apart, in order")
    {
        const Intervals merged = merge(Intervals{{T(7), T(8)}, {T(1), T(2)}});
        REQUIRE(merged.size() == 2);
        CHECK(merged[0].first == T(1));
    }
    SUBCASE("the covered length counts an overlap once")
    {
        CHECK(intervals$1::covered(Intervals{{T(0), T(5)}, {T(2), T($1 + 5)}}) == T($1 + 5));
    }
}

TEST_CASE("intervals $1 of fractions")
{
    const double length = intervals$1::covered(std::vector<intervals$1::Interval<double>>{{0.5, 1.0}, {0.75, 2.0}});
    CHECK(length == doctest::Approx(1.5));
    CHECK(std::abs(length - 1.5) < 1e-9);
}
SOURCE
}
# write_unittest_extra <i> <k>: one more template test case of source i.
write_unittest_extra() {
    cat <<SOURCE

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace extra$1_$2
{
template <typename T> std::map<T, std::vector<T>> groupByRemainder(const std::vector<T>& values, int divisor)
{
    std::map<T, std::vector<T>> groups;
    for (const T& value : values)
        groups[static_cast<T>(static_cast<long long>(value) % divisor)].push_back(value);
    return groups;
}
} // namespace extra$1_$2

TEST_CASE_TEMPLATE("groups $1.$2 by remainder", T, short, int, long, long long, unsigned, float, double)
{
    std::vector<T> values;
    for (int n = 0; n < $2 + 9; ++n)
        values.push_back(static_cast<T>(n * 7 % 11));
    const auto groups = extra$1_$2::groupByRemainder(values, 3);
    SUBCASE("every value is in one group")
    {
        std::size_t total = 0;
        for (const auto& group : groups)
            total += group.second.size();
        CHECK(total == values.size());
    }
    SUBCASE("a group holds only the values of its remainder")
    {
        for (const auto& group : groups)
            for (const T& value : group.second)
                CHECK(static_cast<long long>(value) % 3 == static_cast<long long>(group.first));
    }
    std::set<T> distinct(values.begin(), values.end());
    std::ostringstream text;
    text << distinct.size();
    REQUIRE(!text.str().empty());
    const std::function<T(T)> twice = [](T value) { return static_cast<T>(value + value); };
    CHECK(twice(T(2)) == T(4));
}
SOURCE
}
