/* Records shared by the material-system compute passes. */
