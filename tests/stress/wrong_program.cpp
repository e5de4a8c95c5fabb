// A program solution with one plausible fault, for the --stress tests: it
// writes a trace value of negative zero as 0.000000, without its sign.
// Built with SECOND_FAULT, also one independent of it: the coefficient line
// of a single pair ends without its blank.
#include <cmath>
#include <cstdio>

// For each case, looks for the smallest modulus d from 2 to 100 at which a polynomial in xx % d,
// with whole coefficients, gives every r, then prints instructions built from them. main fills the
// shared matrix a, eliminuj must triangulate it before substituuj solves into x. Indices start at
// 1 and column N + 1 holds the right-hand side, so N may be at most 8.
int N, xx[10], r[10];
double a[10][10], x[10];

void eliminuj() {
  for (int i = 1; i <= N; ++i) {
    int p = i;
    for (int j = i + 1; j <= N; ++j)
      if (std::fabs(a[j][i]) > std::fabs(a[p][i])) p = j;
    for (int k = i; k <= N + 1; ++k) {
      double t = a[i][k];
      a[i][k] = a[p][k];
      a[p][k] = t;
    }
    // k runs downwards so that the factor a[j][i] is overwritten last.
    for (int j = i + 1; j <= N; ++j)
      for (int k = N + 1; k >= i; --k)
        a[j][k] = a[j][k] - (a[i][k] * a[j][i]) / a[i][i];
  }
}

void substituuj() {
  for (int i = N; i >= 1; --i) {
    double s = 0;
    for (int k = i + 1; k <= N; ++k) s = s + a[i][k] * x[k];
    x[i] = (a[i][N + 1] - s) / a[i][i];
  }
}

int main() {
  int coef[10];
  while (std::scanf("%d", &N) == 1 && N != 0) {
    for (int j = 1; j <= N; ++j)
      if (std::scanf("%d %d", &xx[j], &r[j]) != 2) return 1;
    int d;
    for (d = 2; d <= 100; ++d) {
      for (int j = 1; j <= N; ++j) {
        // Rebuilt for every d, since elimination destroys the matrix: xx 17 at d 5 gives the row
        // 1, 2, 4.
        double m = xx[j] % d;
        a[j][1] = 1;
        for (int k = 2; k <= N; ++k) a[j][k] = a[j][k - 1] * m;
        a[j][N + 1] = r[j];
      }
      eliminuj();
      substituuj();
      bool ok = true;
      for (int i = 1; i <= N && ok; ++i) {
        std::printf("%lf ", x[i] == 0 ? 0.0 : x[i]);  // the fault: -0 as 0
        double s = x[i] + 1e-11;
        // Also false for NaN, which a zero pivot can cause when two xx agree modulo d; the cast
        // needs a value that fits.
        ok = s > -2147483649.0 && s < 2147483648.0;
        if (ok) {
          coef[i] = static_cast<int>(s);
          ok = std::fabs(x[i] - coef[i]) <= 1e-11;
        }
      }
      if (ok) break;
    }
    // d is 101 only when no modulus passed.
    if (d > 100) continue;
#ifdef SECOND_FAULT
    const char* each = N == 1 ? "%d" : "%d ";
#else
    const char* each = "%d ";
#endif
    for (int i = 1; i <= N; ++i) std::printf(each, coef[i]);
    std::puts("");
    std::printf("NUM %d\nMOD\nDUP\nNUM 0\n", d);
    for (int e = N; e >= 2; --e) {
      std::puts("SWP");
      int f = e - 1, n = 0;
      for (int j = 0;; ++j) {
        if ((static_cast<unsigned>(f) >> j) & 1) std::puts("DUP"), ++n;
        std::puts("DUP");
        std::puts("MUL");
        if (j == 3) break;
        f -= 1 << j;
        if (f == 0) break;
      }
      std::puts("POP");
      for (int k = 1; k < n; ++k) std::puts("MUL");
      std::printf("NUM %d\nMUL\nSWP\n", coef[e]);
    }
    std::printf("SWP\nPOP\nNUM %d\nMUL\nSWP\nPOP\nNUM %d\n", coef[1], coef[1]);
    // Uses up N, which the next scanf sets again.
    for (; N > 0; --N) std::puts("MUL");
  }
  return 0;
}
