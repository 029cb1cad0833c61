/* Material-system adaptation of vertex stages. */
