// Classes for the tests of constructors, operators, enumerations, static functions, script
// fields and owned objects: a class deriving from KLunaBase and a value class bound without it,
// each with a derived class, counting their living objects.
#pragma once

#include <math.h>

#include <stdexcept>
#include <string>

#include "LuaClass.h"

enum class EColor
{
    Red = 1,
    Green = 2,
    Blue = 4,
};
LUAHOST_ENUM(EColor, {"Red", EColor::Red}, {"Green", EColor::Green}, {"Blue", EColor::Blue});

// A coin: a class deriving from KLunaBase with value semantics.
class KCoin : public KLunaBase
{
    LUNA_DECLARE_CLASS(KCoin);

public:
    KCoin() : KCoin(0) {}
    explicit KCoin(int nValue, const std::string& strMint = "royal");
    KCoin(const KCoin& other);
    ~KCoin() override;

    KCoin operator+(const KCoin& other) const
    {
        return KCoin(m_nValue + other.m_nValue, m_strMint);
    }
    KCoin operator-(const KCoin& other) const
    {
        return KCoin(m_nValue - other.m_nValue, m_strMint);
    }
    KCoin operator*(int nTimes) const { return KCoin(m_nValue * nTimes, m_strMint); }
    KCoin operator-() const { return KCoin(-m_nValue, m_strMint); }
    bool operator==(const KCoin& other) const { return m_nValue == other.m_nValue; }
    bool operator<(const KCoin& other) const { return m_nValue < other.m_nValue; }
    bool operator<=(const KCoin& other) const { return m_nValue <= other.m_nValue; }
    int Worth(int nTimes) const { return m_nValue * nTimes; }
    static int Count() { return s_nAlive; }

    int m_nValue;
    std::string m_strMint;
    EColor m_eColor = EColor::Red;
    static int s_nAlive;
};

class KGoldCoin : public KCoin
{
    LUNA_DECLARE_CLASS(KGoldCoin);

public:
    explicit KGoldCoin(int nValue) : KCoin(nValue, "gold") {}
    double m_dPurity = 0.75;
};

// A vector: a plain value class, bound without KLunaBase.
struct KVec
{
    KVec() : KVec(0, 0) {}
    KVec(double dX, double dY);
    KVec(const KVec& other);
    ~KVec();

    double Length() const { return sqrt(x * x + y * y); }
    void Scale(double d)
    {
        x *= d;
        y *= d;
    }
    KVec operator+(const KVec& o) const { return KVec(x + o.x, y + o.y); }
    KVec operator-(const KVec& o) const { return KVec(x - o.x, y - o.y); }
    KVec operator*(double d) const { return KVec(x * d, y * d); }
    KVec operator/(double d) const { return KVec(x / d, y / d); }
    KVec operator-() const { return KVec(-x, -y); }
    bool operator==(const KVec& o) const { return x == o.x && y == o.y; }
    bool operator<(const KVec& o) const { return Length() < o.Length(); }
    bool operator<=(const KVec& o) const { return Length() <= o.Length(); }
    const std::string& GetName() const { return m_strName; }
    void SetName(const std::string& str) { m_strName = str; }
    std::string Describe() const { return m_strName + "(" + std::to_string(int(x)) + ")"; }
    static KVec Zero() { return KVec(0, 0); }

    double x;
    double y;
    const int m_nId = 7;
    std::string m_strName = "vec";
    EColor m_eColor = EColor::Red;
    static int s_nAlive;
};
LUAHOST_CLASS(KVec);

// Something in front of KVec, so that a KVec3's KVec part is not at the object's address.
struct KTagged
{
    virtual ~KTagged() {}
    int m_nTag = 3;
};

struct KVec3 : KTagged, KVec
{
    KVec3(double dX, double dY, double dZ) : KVec(dX, dY), z(dZ) {}
    double Volume() const { return x * y * z; }
    double z;
};
LUAHOST_CLASS(KVec3);

// A class whose constructor throws for a negative size.
struct KFragile
{
    explicit KFragile(int nSize)
    {
        if (nSize < 0)
            throw std::runtime_error("negative size");
        m_nSize = nSize;
    }
    int m_nSize = 0;
};
LUAHOST_CLASS(KFragile);
