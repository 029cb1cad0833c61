/* Material-system adaptation of fragment stages. */
