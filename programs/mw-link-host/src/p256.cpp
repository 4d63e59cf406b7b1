#include "mw/link/p256.hpp"

#include <string.h>

#include "mw/link/sha256.hpp"
#include "mw/win/random.hpp"

namespace mw::link {
namespace {

using u128 = unsigned __int128;

// The published curve (FIPS 186-4 / SEC 2), a = -3.
constexpr std::string_view kHexP = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";
constexpr std::string_view kHexN = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
constexpr std::string_view kHexB = "5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b";
constexpr std::string_view kHexGx = "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296";
constexpr std::string_view kHexGy = "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";

constexpr U256 kZero = {0, 0, 0, 0};
constexpr U256 kOne = {1, 0, 0, 0};

// ---- four-limb arithmetic, branch-free ---------------------------------------------------

std::uint64_t add4(U256& r, const U256& a, const U256& b) {
  u128 c = 0;
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    c += u128(a[i]) + b[i];
    r[i] = std::uint64_t(c);
    c >>= 64;
  }
  return std::uint64_t(c);
}

std::uint64_t sub4(U256& r, const U256& a, const U256& b) {
  std::uint64_t borrow = 0;
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    u128 d = u128(a[i]) - b[i] - borrow;
    r[i] = std::uint64_t(d);
    borrow = std::uint64_t(d >> 64) & 1;
  }
  return borrow;
}

// r = a where mask is all ones; r unchanged where it is zero.
void cmov(U256& r, const U256& a, std::uint64_t mask) {
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) r[i] ^= mask & (r[i] ^ a[i]);
}

bool is_zero(const U256& a) { return (a[0] | a[1] | a[2] | a[3]) == 0; }
bool less(const U256& a, const U256& b) {
  U256 t;
  return sub4(t, a, b) != 0;
}

// ---- Montgomery arithmetic ---------------------------------------------------------------

struct MontgomeryModulus {
  U256 m;
  U256 r2;                // R^2 mod m, R = 2^256
  std::uint64_t m_prime;  // -m^-1 mod 2^64
};

U256 mod_add(const U256& a, const U256& b, const U256& m) {
  U256 s, d;
  std::uint64_t carry = add4(s, a, b);
  std::uint64_t borrow = sub4(d, s, m);
  cmov(s, d, 0 - (carry | (borrow ^ 1)));
  return s;
}

U256 mod_sub(const U256& a, const U256& b, const U256& m) {
  U256 d, t;
  std::uint64_t borrow = sub4(d, a, b);
  add4(t, d, m);
  cmov(d, t, 0 - borrow);
  return d;
}

// a·b·R^-1 mod m for a, b < m, fully reduced.
U256 mont_mul(const U256& a, const U256& b, const MontgomeryModulus& mod) {
  const U256& m = mod.m;
  std::uint64_t t[6] = {0, 0, 0, 0, 0, 0};
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    u128 c = 0;
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      c += u128(a[j]) * b[i] + t[j];
      t[j] = std::uint64_t(c);
      c >>= 64;
    }
    c += t[4];
    t[4] = std::uint64_t(c);
    t[5] = std::uint64_t(c >> 64);

    const std::uint64_t q = t[0] * mod.m_prime;
    c = u128(q) * m[0] + t[0];
    c >>= 64;
#pragma GCC unroll 3
    for (int j = 1; j < 4; ++j) {
      c += u128(q) * m[j] + t[j];
      t[j - 1] = std::uint64_t(c);
      c >>= 64;
    }
    c += t[4];
    t[3] = std::uint64_t(c);
    t[4] = t[5] + std::uint64_t(c >> 64);
  }
  U256 r = {t[0], t[1], t[2], t[3]};
  U256 d;
  std::uint64_t borrow = sub4(d, r, m);
  // The value is t[4]·2^256 + r < 2m: subtract m unless that would go below zero.
  cmov(r, d, 0 - (t[4] | (borrow ^ 1)));
  return r;
}

MontgomeryModulus make_modulus(const U256& m) {
  MontgomeryModulus mod{m, kOne, 0};
  for (int i = 0; i < 512; ++i) mod.r2 = mod_add(mod.r2, mod.r2, m);
  std::uint64_t inv = 1;  // Newton: each step doubles the correct low bits
  for (int i = 0; i < 6; ++i) inv *= 2 - m[0] * inv;
  mod.m_prime = 0 - inv;
  return mod;
}

U256 to_mont(const U256& a, const MontgomeryModulus& mod) { return mont_mul(a, mod.r2, mod); }
U256 from_mont(const U256& a, const MontgomeryModulus& mod) { return mont_mul(a, kOne, mod); }

// Fermat: a^(m-2), for a in Montgomery form; the result is in Montgomery form too. The exponent
// is public, so walking its bits leaks nothing about a.
U256 mod_inverse(const U256& a, const MontgomeryModulus& mod) {
  U256 e;
  sub4(e, mod.m, U256{2, 0, 0, 0});
  U256 r = to_mont(kOne, mod);
  for (int bit = 255; bit >= 0; --bit) {
    r = mont_mul(r, r, mod);
    if ((e[bit / 64] >> (bit % 64)) & 1) r = mont_mul(r, a, mod);
  }
  return r;
}

struct CurveConstants {
  MontgomeryModulus p;
  MontgomeryModulus n;
  U256 one;     // 1 in Montgomery form mod p
  U256 b;       // Montgomery form mod p
  U256 gx, gy;  // Montgomery form mod p
};

const CurveConstants& curve_constants() {
  static const CurveConstants c = [] {
    CurveConstants k;
    k.p = make_modulus(*parse_hex_u256(kHexP));
    k.n = make_modulus(*parse_hex_u256(kHexN));
    k.one = to_mont(kOne, k.p);
    k.b = to_mont(*parse_hex_u256(kHexB), k.p);
    k.gx = to_mont(*parse_hex_u256(kHexGx), k.p);
    k.gy = to_mont(*parse_hex_u256(kHexGy), k.p);
    return k;
  }();
  return c;
}

// Field operations mod p, operands in Montgomery form.
struct Field {
  const CurveConstants& c = curve_constants();
  U256 mul(const U256& a, const U256& b) const { return mont_mul(a, b, c.p); }
  U256 sqr(const U256& a) const { return mont_mul(a, a, c.p); }
  U256 add(const U256& a, const U256& b) const { return mod_add(a, b, c.p.m); }
  U256 sub(const U256& a, const U256& b) const { return mod_sub(a, b, c.p.m); }
  U256 dbl(const U256& a) const { return mod_add(a, a, c.p.m); }
};

// ---- Jacobian points, variable time (public data only) ------------------------------------

struct Jacobian {
  U256 x, y, z;  // Montgomery form; z = 0 is the point at infinity
};

Jacobian jacobian_infinity() {
  const auto& c = curve_constants();
  return {c.one, c.one, kZero};
}

Jacobian point_double(const Jacobian& p) {
  Field f;
  const U256 delta = f.sqr(p.z);
  const U256 gamma = f.sqr(p.y);
  const U256 beta = f.mul(p.x, gamma);
  U256 alpha = f.mul(f.sub(p.x, delta), f.add(p.x, delta));
  alpha = f.add(alpha, f.dbl(alpha));
  const U256 beta4 = f.dbl(f.dbl(beta));
  Jacobian r;
  r.x = f.sub(f.sqr(alpha), f.dbl(beta4));
  r.z = f.sub(f.sub(f.sqr(f.add(p.y, p.z)), gamma), delta);
  const U256 gamma8 = f.dbl(f.dbl(f.dbl(f.sqr(gamma))));
  r.y = f.sub(f.mul(alpha, f.sub(beta4, r.x)), gamma8);
  return r;
}

Jacobian point_add(const Jacobian& p, const Jacobian& q) {
  if (is_zero(p.z)) return q;
  if (is_zero(q.z)) return p;
  Field f;
  const U256 z1z1 = f.sqr(p.z);
  const U256 z2z2 = f.sqr(q.z);
  const U256 u1 = f.mul(p.x, z2z2);
  const U256 u2 = f.mul(q.x, z1z1);
  const U256 s1 = f.mul(f.mul(p.y, q.z), z2z2);
  const U256 s2 = f.mul(f.mul(q.y, p.z), z1z1);
  const U256 h = f.sub(u2, u1);
  if (is_zero(h)) return s1 == s2 ? point_double(p) : jacobian_infinity();
  const U256 i = f.sqr(f.dbl(h));
  const U256 j = f.mul(h, i);
  const U256 r = f.dbl(f.sub(s2, s1));
  const U256 v = f.mul(u1, i);
  Jacobian out;
  out.x = f.sub(f.sub(f.sqr(r), j), f.dbl(v));
  out.y = f.sub(f.mul(r, f.sub(v, out.x)), f.dbl(f.mul(s1, j)));
  out.z = f.mul(f.sub(f.sub(f.sqr(f.add(p.z, q.z)), z1z1), z2z2), h);
  return out;
}

unsigned window_at(const U256& k, int w) {
  return unsigned(k[w / 16] >> ((w % 16) * 4)) & 15;
}

// k·P with a 4-bit window; for public scalars only.
Jacobian scalar_mul_public(const U256& k, const Jacobian& p) {
  Jacobian table[16];
  table[0] = jacobian_infinity();
  table[1] = p;
  for (int i = 2; i < 16; ++i) table[i] = point_add(table[i - 1], p);
  Jacobian r = jacobian_infinity();
  for (int w = 63; w >= 0; --w) {
    for (int i = 0; i < 4; ++i) r = point_double(r);
    if (unsigned bits = window_at(k, w)) r = point_add(r, table[bits]);
  }
  return r;
}

// Affine coordinates in ordinary form; false for the point at infinity.
bool to_affine(const Jacobian& p, U256& x, U256& y) {
  if (is_zero(p.z)) return false;
  Field f;
  const U256 zi = mod_inverse(p.z, f.c.p);
  const U256 zi2 = f.sqr(zi);
  x = from_mont(f.mul(p.x, zi2), f.c.p);
  y = from_mont(f.mul(f.mul(p.y, zi2), zi), f.c.p);
  return true;
}

// ---- projective points with complete formulas, constant time (secret scalars) ------------

struct Projective {
  U256 x, y, z;  // Montgomery form; (0 : 1 : 0) is the point at infinity
};

// Complete addition for a = -3 (Renes, Costello, Batina 2015, algorithm 4): one formula for
// every pair of inputs, doubling and infinity included, so no branch depends on the points.
Projective complete_add(const Projective& p, const Projective& q) {
  Field f;
  const U256& b = f.c.b;
  U256 t0 = f.mul(p.x, q.x);
  U256 t1 = f.mul(p.y, q.y);
  U256 t2 = f.mul(p.z, q.z);
  U256 t3 = f.mul(f.add(p.x, p.y), f.add(q.x, q.y));
  U256 t4 = f.add(t0, t1);
  t3 = f.sub(t3, t4);
  t4 = f.mul(f.add(p.y, p.z), f.add(q.y, q.z));
  U256 x3 = f.add(t1, t2);
  t4 = f.sub(t4, x3);
  x3 = f.mul(f.add(p.x, p.z), f.add(q.x, q.z));
  U256 y3 = f.add(t0, t2);
  y3 = f.sub(x3, y3);
  U256 z3 = f.mul(b, t2);
  x3 = f.sub(y3, z3);
  z3 = f.dbl(x3);
  x3 = f.add(x3, z3);
  z3 = f.sub(t1, x3);
  x3 = f.add(t1, x3);
  y3 = f.mul(b, y3);
  t1 = f.dbl(t2);
  t2 = f.add(t1, t2);
  y3 = f.sub(y3, t2);
  y3 = f.sub(y3, t0);
  t1 = f.dbl(y3);
  y3 = f.add(t1, y3);
  t1 = f.dbl(t0);
  t0 = f.add(t1, t0);
  t0 = f.sub(t0, t2);
  t1 = f.mul(t4, y3);
  t2 = f.mul(t0, y3);
  y3 = f.mul(x3, z3);
  y3 = f.add(y3, t2);
  x3 = f.mul(t3, x3);
  x3 = f.sub(x3, t1);
  z3 = f.mul(t4, z3);
  t1 = f.mul(t3, t0);
  z3 = f.add(z3, t1);
  return {x3, y3, z3};
}

// k·G: every window costs the same, and the table entry is picked by scanning all sixteen.
Projective scalar_mul_base_ct(const U256& k) {
  const auto& c = curve_constants();
  const Projective infinity{kZero, c.one, kZero};
  Projective table[16];
  table[0] = infinity;
  table[1] = {c.gx, c.gy, c.one};
  for (int i = 2; i < 16; ++i) table[i] = complete_add(table[i - 1], table[1]);
  Projective r = infinity;
  for (int w = 63; w >= 0; --w) {
    for (int i = 0; i < 4; ++i) r = complete_add(r, r);
    const std::uint64_t bits = window_at(k, w);
    Projective pick = infinity;
    for (std::uint64_t i = 0; i < 16; ++i) {
      const std::uint64_t diff = i ^ bits;
      const std::uint64_t mask = 0 - ((diff - 1) >> 63);  // all ones when i == bits
      cmov(pick.x, table[i].x, mask);
      cmov(pick.y, table[i].y, mask);
      cmov(pick.z, table[i].z, mask);
    }
    r = complete_add(r, pick);
  }
  explicit_bzero(table, sizeof table);
  return r;
}

bool to_affine(const Projective& p, U256& x, U256& y) {
  if (is_zero(p.z)) return false;
  Field f;
  const U256 zi = mod_inverse(p.z, f.c.p);
  x = from_mont(f.mul(p.x, zi), f.c.p);
  y = from_mont(f.mul(p.y, zi), f.c.p);
  return true;
}

// SHA-256 of the message as a number below n (one subtraction suffices: 2^256 < 2n).
U256 message_scalar(std::span<const std::uint8_t> message) {
  const Digest d = sha256(message);
  U256 e = u256_from_be(std::span<const std::uint8_t, 32>(d));
  U256 reduced;
  if (sub4(reduced, e, p256_order()) == 0) e = reduced;
  return e;
}

}  // namespace

std::optional<U256> parse_hex_u256(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  U256 v = kZero;
  for (std::size_t i = 0; i < 64; ++i) {
    const char ch = hex[i];
    unsigned digit;
    if (ch >= '0' && ch <= '9') digit = unsigned(ch - '0');
    else if (ch >= 'a' && ch <= 'f') digit = unsigned(ch - 'a' + 10);
    else if (ch >= 'A' && ch <= 'F') digit = unsigned(ch - 'A' + 10);
    else return std::nullopt;
    const std::size_t pos = 63 - i;  // nibble index from the least significant end
    v[pos / 16] |= std::uint64_t(digit) << ((pos % 16) * 4);
  }
  return v;
}

U256 u256_from_be(std::span<const std::uint8_t, 32> bytes) {
  U256 v = kZero;
  for (int i = 0; i < 32; ++i) v[(31 - i) / 8] |= std::uint64_t(bytes[i]) << (((31 - i) % 8) * 8);
  return v;
}

std::array<std::uint8_t, 32> u256_to_be(const U256& v) {
  std::array<std::uint8_t, 32> out;
  for (int i = 0; i < 32; ++i) out[i] = std::uint8_t(v[(31 - i) / 8] >> (((31 - i) % 8) * 8));
  return out;
}

const U256& p256_order() { return curve_constants().n.m; }

std::optional<U256> random_scalar() {
  for (int draw = 0; draw < 64; ++draw) {
    std::array<std::uint8_t, 32> bytes;
    mw::win::system_random(bytes);
    const U256 k = u256_from_be(bytes);
    explicit_bzero(bytes.data(), bytes.size());
    if (!is_zero(k) && less(k, p256_order())) return k;
  }
  return std::nullopt;
}

PublicPoint public_key_from_secret(const U256& d) {
  PublicPoint out{};
  U256 x, y;
  if (!to_affine(scalar_mul_base_ct(d), x, y)) return out;
  const auto xb = u256_to_be(x), yb = u256_to_be(y);
  std::copy(xb.begin(), xb.end(), out.begin());
  std::copy(yb.begin(), yb.end(), out.begin() + 32);
  return out;
}

std::optional<Signature> ecdsa_sign(const U256& d, std::span<const std::uint8_t> message) {
  const auto& c = curve_constants();
  if (is_zero(d) || !less(d, c.n.m)) return std::nullopt;
  const U256 e = message_scalar(message);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::optional<U256> k = random_scalar();
    if (!k) return std::nullopt;
    U256 rx, ry;
    if (!to_affine(scalar_mul_base_ct(*k), rx, ry)) return std::nullopt;
    U256 r = rx, reduced;
    if (sub4(reduced, rx, c.n.m) == 0) r = reduced;
    if (is_zero(r)) continue;
    // A Montgomery product of one Montgomery-form and one ordinary operand is ordinary.
    const U256 k_inv = mod_inverse(to_mont(*k, c.n), c.n);
    explicit_bzero(k->data(), sizeof(U256));
    const U256 rd = mont_mul(to_mont(r, c.n), d, c.n);
    const U256 s = mont_mul(k_inv, mod_add(e, rd, c.n.m), c.n);
    if (is_zero(s)) continue;
    Signature sig;
    const auto rb = u256_to_be(r), sb = u256_to_be(s);
    std::copy(rb.begin(), rb.end(), sig.begin());
    std::copy(sb.begin(), sb.end(), sig.begin() + 32);
    return sig;
  }
  return std::nullopt;
}

std::optional<Signature> ecdsa_sign(const U256& d, std::string_view message) {
  return ecdsa_sign(d, std::span(reinterpret_cast<const std::uint8_t*>(message.data()),
                                 message.size()));
}

bool is_on_curve(const PublicPoint& point) {
  Field f;
  const U256 x = u256_from_be(std::span<const std::uint8_t, 32>(point.data(), 32));
  const U256 y = u256_from_be(std::span<const std::uint8_t, 32>(point.data() + 32, 32));
  if (!less(x, f.c.p.m) || !less(y, f.c.p.m)) return false;
  const U256 xm = to_mont(x, f.c.p), ym = to_mont(y, f.c.p);
  const U256 rhs = f.add(f.sub(f.mul(f.sqr(xm), xm), f.add(xm, f.dbl(xm))), f.c.b);
  return f.sqr(ym) == rhs;
}

bool ecdsa_verify(std::span<const std::uint8_t> point, std::span<const std::uint8_t> message,
                  std::span<const std::uint8_t> signature) {
  if (signature.size() != 64 || point.size() != 64) return false;
  PublicPoint q;
  std::copy(point.begin(), point.end(), q.begin());
  if (q == PublicPoint{} || !is_on_curve(q)) return false;

  const auto& c = curve_constants();
  const U256 r = u256_from_be(std::span<const std::uint8_t, 32>(signature.data(), 32));
  const U256 s = u256_from_be(std::span<const std::uint8_t, 32>(signature.data() + 32, 32));
  if (is_zero(r) || is_zero(s) || !less(r, c.n.m) || !less(s, c.n.m)) return false;

  const U256 e = message_scalar(message);
  const U256 w = mod_inverse(to_mont(s, c.n), c.n);
  const U256 u1 = mont_mul(w, e, c.n);
  const U256 u2 = mont_mul(w, r, c.n);

  const Jacobian g{c.gx, c.gy, c.one};
  const Jacobian qj{to_mont(u256_from_be(std::span<const std::uint8_t, 32>(q.data(), 32)), c.p),
                    to_mont(u256_from_be(std::span<const std::uint8_t, 32>(q.data() + 32, 32)), c.p),
                    c.one};
  const Jacobian sum = point_add(scalar_mul_public(u1, g), scalar_mul_public(u2, qj));
  U256 x, y;
  if (!to_affine(sum, x, y)) return false;
  U256 reduced;
  if (sub4(reduced, x, c.n.m) == 0) x = reduced;
  return x == r;
}

std::optional<PublicPoint> decode_public_key(std::span<const std::uint8_t> spki) {
  if (spki.size() != 91) return std::nullopt;
  if (!std::equal(kSpkiPrefix.begin(), kSpkiPrefix.end(), spki.begin())) return std::nullopt;
  if (spki[26] != 0x04) return std::nullopt;
  PublicPoint point;
  std::copy(spki.begin() + 27, spki.end(), point.begin());
  if (!is_on_curve(point)) return std::nullopt;
  return point;
}

Spki encode_spki(const PublicPoint& point) {
  Spki out;
  std::copy(kSpkiPrefix.begin(), kSpkiPrefix.end(), out.begin());
  out[26] = 0x04;
  std::copy(point.begin(), point.end(), out.begin() + 27);
  return out;
}

}  // namespace mw::link
