"""What the bench probes share: WeChat's side (signing, messages, delivering as WeChat does), the
topology (the program, Redis and nginx on free loopback ports) and the stand-ins for the outside
services."""
