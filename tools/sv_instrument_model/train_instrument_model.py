#!/usr/bin/python3
"""Trains the instrument model from the feature table that sv-instrument-model writes.

    train_instrument_model.py FEATURES.tsv WEIGHTS.txt

FEATURES.tsv: a header line "label<TAB>group<TAB>path<TAB>input 1..." and one row per one-shot,
the inputs in the order the model's feature translator builds them. The group is the kit a
one-shot comes from; the group marked as the evaluation kit ("eval:" in front of its name)
is kept out of the shipped model and scored on its own.

Prints the held-out report (folds stratified by label and grouped by kit, so no kit is in both
training and test), then trains the shipped model on every other kit and writes its scaler and
layers to WEIGHTS.txt as plain text for the C++ side. Seeds are fixed and BLAS runs on one
thread, so a rerun on the same platform writes the same bytes.
"""

import os

for variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "BLIS_NUM_THREADS"):
    os.environ[variable] = "1"

import sys
import warnings

import numpy as np
from sklearn.exceptions import ConvergenceWarning
from sklearn.model_selection import StratifiedGroupKFold
from sklearn.neural_network import MLPClassifier
from sklearn.preprocessing import StandardScaler

SEED = 7
HIDDEN_LAYERS = (64,)
MAX_FOLDS = 5
EVALUATION_PREFIX = "eval:"


def read_table(path):
    labels, groups, rows = [], [], []
    with open(path, encoding="utf-8") as table:
        header = table.readline().rstrip("\n").split("\t")
        if header[:3] != ["label", "group", "path"]:
            sys.exit(f"error: {path} is not a feature table")
        for line in table:
            fields = line.rstrip("\n").split("\t")
            labels.append(fields[0])
            groups.append(fields[1])
            rows.append([float(value) for value in fields[3:]])
    if not rows:
        sys.exit("error: the feature table has no rows")
    return np.array(labels), np.array(groups), np.array(rows, dtype=np.float64)


def make_network():
    return MLPClassifier(hidden_layer_sizes=HIDDEN_LAYERS, activation="relu", solver="lbfgs", alpha=1.0,
                         max_iter=2000, random_state=SEED)


def balanced(x, y):
    """Repeats the rows of the rarer labels so every label weighs about the same in training."""
    names, counts = np.unique(y, return_counts=True)
    most = counts.max()
    chosen = []
    for name, count in zip(names, counts):
        rows = np.flatnonzero(y == name)
        chosen.append(np.resize(rows, most) if count < most else rows)
    order = np.concatenate(chosen)
    return x[order], y[order]


def fit(x, y):
    scaler = StandardScaler().fit(x)
    network = make_network()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        network.fit(*balanced(scaler.transform(x), y))
    return scaler, network


def print_scores(title, names, truth, predicted):
    print(title)
    for name in names:
        mask = truth == name
        if mask.any():
            print(f"  {name:<12}{np.mean(predicted[mask] == name):6.3f}  ({mask.sum()} files)")
    print("  confusion (rows: true label, columns: predicted)")
    print("  " + " " * 12 + "".join(f"{name[:10]:>11}" for name in names))
    for name in names:
        counts = [int(np.sum((truth == name) & (predicted == other))) for other in names]
        print(f"  {name:<12}" + "".join(f"{count:>11}" for count in counts))


def cross_validate(x, y, groups, names):
    folds = min(MAX_FOLDS, len(np.unique(groups)))
    if folds < 2:
        print("held-out evaluation skipped: fewer than two kits")
        return
    splitter = StratifiedGroupKFold(n_splits=folds, shuffle=True, random_state=SEED)
    predicted = np.empty_like(y)
    accuracies = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)  # a label with fewer files than folds
        splits = list(splitter.split(x, y, groups))
    for train, test in splits:
        scaler, network = fit(x[train], y[train])
        predicted[test] = network.predict(scaler.transform(x[test]))
        accuracies.append(np.mean(predicted[test] == y[test]))
    print_scores(f"held-out accuracy per label ({folds} folds grouped by kit)", names, y, predicted)
    print(f"overall held-out accuracy: {np.mean(accuracies):.4f} (mean over {folds} folds)")


def write_weights(path, scaler, network):
    def numbers(values):
        return " ".join(repr(float(np.float32(v))) for v in np.ravel(values))

    layers = len(network.coefs_)
    with open(path, "w", encoding="utf-8") as out:
        out.write(f"labels\t{chr(9).join(network.classes_)}\n")
        out.write(f"mean {numbers(scaler.mean_)}\n")
        out.write(f"scale {numbers(scaler.scale_)}\n")
        for index, (weights, biases) in enumerate(zip(network.coefs_, network.intercepts_)):
            activation = "softmax" if index == layers - 1 else "relu"
            out.write(f"layer {weights.shape[0]} {weights.shape[1]} {activation}\n")
            out.write(f"weights {numbers(weights)}\n")
            out.write(f"biases {numbers(biases)}\n")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: train_instrument_model.py FEATURES.tsv WEIGHTS.txt")
    labels, groups, x = read_table(sys.argv[1])
    held = np.char.startswith(groups, EVALUATION_PREFIX)
    names = sorted(set(labels))

    cross_validate(x[~held], labels[~held], groups[~held], names)

    scaler, network = fit(x[~held], labels[~held])
    if held.any():
        predicted = network.predict(scaler.transform(x[held]))
        kit = groups[held][0][len(EVALUATION_PREFIX):]
        print_scores(f"shipped model on the evaluation kit {kit}", names, labels[held], predicted)
        print(f"evaluation kit accuracy: {np.mean(predicted == labels[held]):.4f}")
    write_weights(sys.argv[2], scaler, network)


if __name__ == "__main__":
    main()
