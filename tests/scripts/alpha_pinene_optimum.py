#!/usr/bin/python3
"""Independent optima of the alpha-pinene data (tests/data/alpha_pinene.txt).

The network is linear, so c(t) = expm(K t) c0 exactly; SciPy minimises, in
ln k, (a) the plain sum of squares and (b) the damped objective of the
searches with unit weights, sum 0.5 c2 ln(1 + r^2/c2) with c2 = 1 + y^2,
whose stationary point is where the second pass comes to rest. The numbers
printed are the ones the estimation tests compare with.
"""
import numpy as np
from scipy.linalg import expm
from scipy.optimize import least_squares, minimize

times = np.array([1230, 3060, 4920, 7800, 10680, 15030, 22620, 36420], float)
y = np.array([[88.35, 7.3, 2.3, 0.4, 1.75], [76.4, 15.6, 4.5, 0.7, 2.8],
              [65.1, 23.1, 5.3, 1.1, 5.8], [50.4, 32.9, 6.0, 1.5, 9.3],
              [37.5, 42.7, 6.0, 1.9, 12.0], [25.9, 49.1, 5.9, 2.2, 17.0],
              [14.0, 57.4, 5.1, 2.6, 21.0], [4.5, 63.1, 3.8, 2.9, 25.7]])
reactions = [(1, 2), (1, 3), (3, 4), (3, 5), (5, 3)]
c0 = np.array([100.0, 0, 0, 0, 0])


def model(k):
    K = np.zeros((5, 5))
    for (r, p), kj in zip(reactions, k):
        K[r - 1, r - 1] -= kj
        K[p - 1, r - 1] += kj
    return np.array([expm(K * t) @ c0 for t in times])


def residuals(lnk):
    return (y - model(np.exp(lnk))).ravel()


def damped(lnk):
    r = residuals(lnk)
    c2 = 1.0 + y.ravel() ** 2
    return np.sum(0.5 * c2 * np.log1p(r * r / c2))


start = np.log([5.9e-5, 3.0e-5, 2.0e-5, 2.7e-4, 4.0e-5])
ls = least_squares(residuals, start, xtol=1e-15, ftol=1e-15, gtol=1e-15)
print("least squares k =", " ".join("%.10g" % v for v in np.exp(ls.x)),
      " ssr = %.10g" % (2 * ls.cost))
dm = minimize(damped, ls.x, method="BFGS", options={"gtol": 1e-12})
dm = minimize(damped, dm.x, method="Nelder-Mead",
              options={"xatol": 1e-12, "fatol": 1e-16, "maxiter": 20000})
print("damped objective k =", " ".join("%.10g" % v for v in np.exp(dm.x)),
      " ssr = %.10g" % np.sum(residuals(dm.x) ** 2))
