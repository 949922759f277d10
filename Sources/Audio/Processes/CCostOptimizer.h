#pragma once
// Downhill-simplex (Nelder-Mead) minimisation with a running vertex sum, over N values.
#include <cmath>
#include <cstdint>

namespace qrv
{

/// Base of a type T that supplies `double cost(const double (&point)[N])`. No allocation, no state
/// beyond the simplex; whoever calls minimize owns it for the call.
template <class T, int N> class CCostOptimizer
{
public:
    /// Minimises from the simplex of the origin and the unit points. A limit below 1 means none;
    /// with a limit the search returns (without the final swap) once that many costs were taken.
    /// The best point goes to out; its cost is returned.
    double minimize(double (&out)[N], int32_t limit, double tolerance) noexcept
    {
        for (int i = 0; i <= N; ++i)
        {
            for (int j = 0; j < N; ++j)
                m_vertices[i][j] = (i > 0 && j == i - 1) ? 1.0 : 0.0;
            m_costs[i] = costOf(m_vertices[i]);
        }
        m_evaluations = 0;
        computeSum();
        int ilo = 0;
        for (;;)
        {
            ilo = 0;
            for (int i = 0; i <= N; ++i)
                if (m_costs[i] <= m_costs[ilo]) ilo = i;
            int ihi = 0, inhi = 1;
            if (!(m_costs[0] > m_costs[1])) ihi = 1, inhi = 0;
            for (int i = 0; i <= N; ++i)
            {
                if (m_costs[i] > m_costs[ihi])
                {
                    inhi = ihi;
                    ihi = i;
                }
                else if (m_costs[i] > m_costs[inhi] && i != ihi)
                    inhi = i;
            }
            const double spread = 2.0 * std::fabs(m_costs[ihi] - m_costs[ilo]) /
                                  (std::fabs(m_costs[ihi]) + 1e-15 + std::fabs(m_costs[ilo]));
            if (!(spread >= tolerance)) break;
            if (limit >= 1 && m_evaluations >= limit) return copyOut(out, ilo);
            m_evaluations += 2;
            double trial = tryPoint(ihi, -1.0);
            if (trial <= m_costs[ilo])
            {
                tryPoint(ihi, 2.0);
            }
            else if (trial >= m_costs[inhi])
            {
                const double save = m_costs[ihi];
                trial = tryPoint(ihi, 0.5);
                if (trial >= save)
                {
                    for (int i = 0; i <= N; ++i)
                    {
                        if (i == ilo) continue;
                        for (int j = 0; j < N; ++j)
                            m_vertices[i][j] = 0.5 * (m_vertices[i][j] + m_vertices[ilo][j]);
                        m_costs[i] = costOf(m_vertices[i]);
                    }
                    m_evaluations += N;
                    computeSum();
                }
            }
            else
            {
                --m_evaluations;
            }
        }
        swapVertex(0, ilo);
        return copyOut(out, 0);
    }

    int32_t evaluations() const noexcept { return m_evaluations; }

protected:
    double costOf(const double (&p)[N]) noexcept { return static_cast<T*>(this)->cost(p); }

private:
    double tryPoint(int ihi, double fac) noexcept
    {
        const double f1 = 1.0 / N - fac * (1.0 / N);
        const double f2 = f1 - fac;
        for (int j = 0; j < N; ++j)
            m_scratch[j] = m_sum[j] * f1 - m_vertices[ihi][j] * f2;
        const double y = costOf(m_scratch);
        if (y < m_costs[ihi])
        {
            m_costs[ihi] = y;
            for (int j = 0; j < N; ++j)
            {
                m_sum[j] += m_scratch[j] - m_vertices[ihi][j];
                m_vertices[ihi][j] = m_scratch[j];
            }
        }
        return y;
    }
    void computeSum() noexcept
    {
        for (int j = 0; j < N; ++j)
        {
            double s = 0.0;
            for (int i = 0; i <= N; ++i)
                s += m_vertices[i][j];
            m_sum[j] = s;
        }
    }
    void swapVertex(int a, int b) noexcept
    {
        if (a == b) return;
        const double y = m_costs[a];
        m_costs[a] = m_costs[b];
        m_costs[b] = y;
        for (int j = 0; j < N; ++j)
        {
            const double v = m_vertices[a][j];
            m_vertices[a][j] = m_vertices[b][j];
            m_vertices[b][j] = v;
        }
    }
    double copyOut(double (&out)[N], int i) noexcept
    {
        for (int j = 0; j < N; ++j)
            out[j] = m_vertices[i][j];
        return m_costs[i];
    }

    int32_t m_evaluations = 0;
    double m_scratch[N] = {};
    double m_costs[N + 1] = {};
    double m_vertices[N + 1][N] = {};
    double m_sum[N] = {};
};

} // namespace qrv
