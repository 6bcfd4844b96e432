/*
 * Counts living coins and vectors: constructors add one and destructors take one off, so a leaked
 * or doubly destroyed copy shows as a wrong count.
 */
#include "support/ClassKinds.h"

int KCoin::s_nAlive = 0;
int KVec::s_nAlive = 0;

KCoin::KCoin(int nValue, const std::string& strMint) : m_nValue(nValue), m_strMint(strMint)
{
    s_nAlive++;
}

KCoin::KCoin(const KCoin& other)
    : KLunaBase(other), m_nValue(other.m_nValue), m_strMint(other.m_strMint),
      m_eColor(other.m_eColor)
{
    s_nAlive++;
}

KCoin::~KCoin()
{
    s_nAlive--;
}

LUNA_CLASS_BEGIN(KCoin)
LUNA_MEMBER("value", "what it is worth", &KCoin::m_nValue)
LUNA_MEMBER("mint", NULL, &KCoin::m_strMint)
LUNA_MEMBER("color", NULL, &KCoin::m_eColor)
LUNA_CLASS_END(KCoin)

LUNA_CLASS_BEGIN(KGoldCoin)
LUNA_MEMBER("purity", NULL, &KGoldCoin::m_dPurity)
LUNA_CLASS_END_BASE(KGoldCoin, KCoin)

KVec::KVec(double dX, double dY) : x(dX), y(dY)
{
    s_nAlive++;
}

// m_nId is left out because its initializer gives each vector 7. Without the increment, destroying
// a copy would lower the count unmatched.
KVec::KVec(const KVec& other)
    : x(other.x), y(other.y), m_strName(other.m_strName), m_eColor(other.m_eColor)
{
    s_nAlive++;
}

KVec::~KVec()
{
    s_nAlive--;
}
