import abc


class OutputLayout(metaclass=abc.ABCMeta):
    """Format which denotes how to write to a data-source"""

    @abc.abstractmethod
    def write(self, observations, encode_value_func, options):
        """Given a collection of observations, a value encoder and options created from
        time-series-writer, write to an outside data-source

        Parameters
        ----------
        observations : ObservationCollection
            the in-memory observations to write to an outside data-source
        encode_value_func : func
            function to encode a value to a String, by default __str__ is used
        options : dict
            key-value string pair in map of options to be used in writing
        """
        pass
